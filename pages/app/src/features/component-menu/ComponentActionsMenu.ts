// Menu actions and the surface-region publisher shared by the menu pages.
import "./ComponentActionsMenu.css";

// The glass regions of a menu page: elements of these classes are published
// as the window's surface regions.
export const MENU_SURFACE_CLASSES = ["context-menu", "component-submenu"] as const;
