// The one editor configuration of every rich-text field. Its schema is the
// one the native format store validates, so nothing may be added here that
// the store does not know.
import StarterKit from "@tiptap/starter-kit";
import { Color, FontSize, TextStyle } from "@tiptap/extension-text-style";
import { pastedColour, pastedFontSize } from "./formatRules";

const PastedColour = Color.extend({
  addGlobalAttributes() {
    return [
      {
        types: ["textStyle"],
        attributes: {
          color: {
            default: null,
            parseHTML: (element) => pastedColour(element),
            renderHTML: (attributes) => (attributes.color ? { style: `color: ${attributes.color}` } : {}),
          },
        },
      },
    ];
  },
});

const PastedFontSize = FontSize.extend({
  addGlobalAttributes() {
    return [
      {
        types: ["textStyle"],
        attributes: {
          fontSize: {
            default: null,
            parseHTML: (element) => pastedFontSize(element),
            renderHTML: (attributes) => (attributes.fontSize ? { style: `font-size: ${attributes.fontSize}` } : {}),
          },
        },
      },
    ];
  },
});

export const richTextExtensions = [
  // Links are off entirely: no mark, no autolinking, pasted links keep
  // their text. Blocks the store cannot hold paste as plain paragraphs.
  StarterKit.configure({
    heading: false,
    blockquote: false,
    bulletList: false,
    orderedList: false,
    listItem: false,
    listKeymap: false,
    code: false,
    codeBlock: false,
    horizontalRule: false,
    link: false,
    trailingNode: false,
  }),
  TextStyle,
  PastedColour,
  PastedFontSize,
];
