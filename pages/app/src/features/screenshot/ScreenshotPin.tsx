// The pinned-screenshot window's page; it arrives with screenshots.
export default function ScreenshotPin() {
  return null;
}
