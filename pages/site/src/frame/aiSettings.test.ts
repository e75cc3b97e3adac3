import { beforeEach, describe, expect, it, vi } from "vitest";
import { ApiError, request } from "../api";
import { config, module } from "../logic/fixture";
import type { AiSettings, AiState } from "../logic/types";
import { AiSettingsSaves, type AiSettingsHost } from "./aiSettings";
import { initialState, type State } from "./state";

vi.mock("../api", async (original) => ({ ...(await original<typeof import("../api")>()), request: vi.fn() }));

const requested = vi.mocked(request);
const settings: AiSettings = { providerId: "p1", model: "m1", baseUrl: "" };
const draft: AiSettings = { ...settings, model: "m2" };
const savedState: AiState = { settings: draft, configured: false, providers: [{ id: "p1", name: "服务商" } as never] };

let state: State;
let toasts: string[];
const host: AiSettingsHost = {
  state: () => state,
  set: (patch) => void (state = { ...state, ...patch }),
  adoptConfig: (c) => void (state = { ...state, config: c }),
  readConfig: vi.fn(async () => {}),
  readAi: vi.fn(async () => {}),
  outdateConfigReads: vi.fn(),
  showToast: (text) => void toasts.push(text),
  closeSurface: () => void (state = { ...state, surface: { kind: "overview" } }),
};

beforeEach(() => {
  requested.mockReset();
  toasts = [];
  state = {
    ...initialState(2026, new Date(2026, 4, 20)),
    config: config([module("a")]),
    surface: { kind: "ai-settings" },
    aiDraft: draft,
    aiBase: settings,
  };
});

describe("saving the AI settings", () => {
  it("a refused save marks the conflict, adopts the stored configuration and keeps the draft", async () => {
    const current = config([module("b")], { revision: "9" });
    requested.mockRejectedValueOnce(new ApiError("配置已被其他窗口修改", 409, { currentConfig: current }));
    expect(await new AiSettingsSaves(host).save(false)).toBe(false);
    expect(state).toMatchObject({ aiConflict: true, config: current, aiDraft: draft, aiSaving: false });
    expect(state.surface.kind).toBe("ai-settings");
    expect(toasts).toEqual(["配置已被其他窗口修改"]);
  });

  it("stores a typed key after the settings; a failed key save keeps the settings saved and the key typed", async () => {
    state.aiKey = "sk-1";
    requested.mockResolvedValueOnce(savedState).mockRejectedValueOnce(new ApiError("系统钥匙串不可用", 500, null));
    expect(await new AiSettingsSaves(host).save(false)).toBe(false);
    expect(requested.mock.calls[1].slice(0, 2)).toEqual(["PUT", "/api/ai/credential"]);
    expect(state).toMatchObject({ ai: savedState, aiBase: draft, aiKey: "sk-1", aiSaving: false });
    expect(toasts).toEqual(["系统钥匙串不可用"]);
  });

  it("a save with a test names the provider with the test's answer and keeps the dialog open", async () => {
    requested.mockResolvedValueOnce(savedState).mockResolvedValueOnce({ message: "连接正常" });
    expect(await new AiSettingsSaves(host).save(true)).toBe(true);
    expect(requested).toHaveBeenCalledTimes(2);
    expect(toasts).toEqual(["服务商：连接正常"]);
    expect(state.surface.kind).toBe("ai-settings");
  });
});
