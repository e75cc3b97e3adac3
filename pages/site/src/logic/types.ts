// The shapes the local API answers; members the page does not read pass
// through untouched, since saves send whole modules back.
export interface Module {
  id: string;
  name: string;
  description: string;
  contents: string;
  order: number;
  disabled: boolean;
  goals: Record<string, string>;
  focusYears: number[];
  [member: string]: unknown;
}

export interface AiSettings {
  providerId: string;
  model: string;
  baseUrl: string;
}

export type DirectionKind = "annual" | "review";

export interface Config {
  workspaceTitle: string;
  modules: Module[];
  assignments: Record<string, string>;
  analysisDrafts?: Partial<Record<DirectionKind, string>>;
  aiCredentialProviders?: string[];
  ai: AiSettings;
  revision: string;
  [member: string]: unknown;
}

export interface Provider {
  id: string;
  name: string;
  protocol: string;
  defaultBaseUrl: string;
  defaultModel: string;
}

export interface AiState {
  settings: AiSettings;
  configured: boolean;
  providers: Provider[];
}

export interface Task {
  id: string;
  componentId: string;
  content: string;
  sortOrder: number;
  completedAt: string | null;
  createdAt: string | null;
  updatedAt: string | null;
  description: string;
  notes: string;
}

export interface Project {
  id: string;
  title: string;
  startDate: string | null;
  dueDate: string | null;
  closedAt: string | null;
  createdAt: string | null;
  updatedAt: string | null;
  tasks: Task[];
}

export interface Snapshot {
  projects: Project[];
  revision: string;
  syncedAt: string;
}

export const copy = <T>(value: T): T => structuredClone(value);

export function enabledModules(config: Config): Module[] {
  return config.modules.filter((m) => !m.disabled).sort((a, b) => a.order - b.order);
}
