import type { Config, Module, Project } from "./types";

export function module(id: string, extra: Partial<Module> = {}): Module {
  return { id, name: id, description: "", contents: "", order: 0, disabled: false, goals: {}, focusYears: [], ...extra };
}

export function config(modules: Module[], extra: Partial<Config> = {}): Config {
  modules.forEach((m, i) => (m.order = i));
  return {
    workspaceTitle: "工作模块",
    modules,
    assignments: {},
    ai: { providerId: "openai", model: "gpt-5.6", baseUrl: "https://example.invalid/v1" },
    revision: "r0",
    ...extra,
  };
}

export function project(id: string, extra: Partial<Project> = {}): Project {
  return { id, title: id, startDate: null, dueDate: null, closedAt: null, createdAt: null, updatedAt: null, tasks: [], ...extra };
}
