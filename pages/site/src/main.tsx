import { StrictMode, useEffect, useState } from "react";
import { createRoot } from "react-dom/client";
import { getJson } from "./api";
import "./main.css";

type Config = { workspaceTitle: string; modules: { id: string; name: string }[] };

function FirstPage() {
  const [config, setConfig] = useState<Config | null>(null);
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    getJson<Config>("/api/config").then(setConfig, (e: Error) => setError(e.message));
  }, []);

  return (
    <main className="first-page">
      <h1>{config?.workspaceTitle ?? "管理中心"}</h1>
      {error && <p className="error">{error}</p>}
      {config && (
        <ul>
          {config.modules.map((m) => (
            <li key={m.id}>{m.name || m.id}</li>
          ))}
        </ul>
      )}
    </main>
  );
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <FirstPage />
  </StrictMode>,
);
