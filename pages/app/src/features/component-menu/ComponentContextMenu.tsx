// The context-menu window's page; its menu arrives with the component menu.
import "./ComponentActionsMenu";

export default function ComponentContextMenu() {
  return null;
}
