// Menu actions and the surface-region publisher shared by the menu pages.
import "./ComponentActionsMenu.css";

export const componentMenuClass = "fesk-component-menu";
