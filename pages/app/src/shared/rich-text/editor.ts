// The editor and its toolbar: a chunk of their own, which a page loads the
// first time it needs an editor (see lazyEditor).
export { RichTextField } from "./RichTextField";
export { RichTextToolbar } from "./RichTextToolbar";
