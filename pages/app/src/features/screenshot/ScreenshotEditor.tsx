// The screenshot editor window's page; the editor arrives with screenshots.
import "./ScreenshotEditor.css";

export default function ScreenshotEditor() {
  return null;
}
