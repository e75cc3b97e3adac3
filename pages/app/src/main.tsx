import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import "./main.css";

function FirstPage() {
  return <main className="first-page">Nimbrett待办</main>;
}

createRoot(document.getElementById("root")!).render(
  <StrictMode>
    <FirstPage />
  </StrictMode>,
);
