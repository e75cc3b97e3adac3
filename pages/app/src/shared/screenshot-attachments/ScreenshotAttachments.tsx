// The screenshots stored with a project or one of its tasks: thumbnails, a
// large preview with removal, and a capture aimed at this project or task.
import { type RefObject, useEffect, useRef, useState } from "react";
import { createPortal } from "react-dom";
import { useOutsideClickInterceptor } from "../hooks/usePanelDismiss";
import { useReducerNow } from "../hooks/useReducerNow";
import { MOTION_DURATIONS, MOTION_EASING, motionAllowed } from "../motion/motion";
import { invoke, isInShell, listen } from "../shell/client";
import "./ScreenshotAttachments.css";
import { failureText } from "../shell/failureText";

export interface ScreenshotAttachment {
  id: string;
  componentId: string;
  taskId: string | null;
  fileName: string;
  createdAt: string;
  width: number;
  height: number;
  byteSize: number;
}

interface Props {
  componentId: string;
  taskId?: string | null;
}

const PAGE = 6;
export const ATTACHMENTS_UPDATED_EVENT = "screenshot-attachments-updated";


const attachmentImage = (id: string, thumbnail: boolean) =>
  invoke<string>("screenshot_attachment_image", thumbnail ? { id, thumbnail: true } : { id });

const timeLabel = (createdAt: string) =>
  new Date(createdAt).toLocaleString("zh-CN", { month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit" });

export function ScreenshotAttachments({ componentId, taskId = null }: Props) {
  const [items, setItems] = useState<ScreenshotAttachment[]>([]);
  const [loading, setLoading] = useState(isInShell);
  const [error, setError] = useState("");
  const { opening, capture } = useCaptureStart(componentId, taskId, setError);
  const [selected, setSelected] = useState<ScreenshotAttachment | null>(null);
  const [visible, setVisible] = useState(PAGE);
  const opener = useRef<HTMLButtonElement | null>(null);
  const request = useRef(0);
  const load = useRef(async () => {});

  useEffect(() => {
    let current = true;
    setItems([]);
    setSelected(null);
    setVisible(PAGE);
    setLoading(isInShell());
    load.current = async () => {
      if (!isInShell()) {
        setLoading(false);
        return;
      }
      const number = ++request.current;
      const newest = () => current && number === request.current;
      try {
        const list = await invoke<ScreenshotAttachment[]>("list_screenshot_attachments", { componentId, taskId });
        if (newest()) {
          // An answer that is no list shows as empty instead of breaking the page.
          setItems(Array.isArray(list) ? list : []);
          setError("");
        }
      } catch (e) {
        if (newest()) setError(failureText(e));
      } finally {
        if (newest()) setLoading(false);
      }
    };
    let stop: (() => void) | null = null;
    if (isInShell()) {
      listen<{ componentId: string; taskId?: string | null }>(ATTACHMENTS_UPDATED_EVENT, ({ payload }) => {
        if (payload.componentId === componentId && (payload.taskId ?? null) === taskId) void load.current();
      })
        .then((off) => {
          if (current) {
            stop = off;
            void load.current();
          } else off();
        })
        .catch((e: unknown) => {
          if (!current) return;
          setError(`截图更新通知未就绪：${failureText(e)}`);
          void load.current();
        });
    } else void load.current();
    const onFocus = () => void load.current();
    window.addEventListener("focus", onFocus);
    return () => {
      current = false;
      request.current += 1;
      stop?.();
      window.removeEventListener("focus", onFocus);
    };
  }, [componentId, taskId]);

  return (
    <section className="screenshot-attachments" aria-label="截图附件">
      <div className="screenshot-attachments-heading">
        <h3>
          截图{items.length > 0 && <small>{items.length}</small>}
        </h3>
        <button type="button" disabled={opening} onClick={() => void capture()}>
          {opening ? "正在打开…" : "＋ 截屏添加"}
        </button>
      </div>
      {loading ? (
        <p className="screenshot-attachments-hint">正在读取截图…</p>
      ) : items.length > 0 ? (
        <ScreenshotAttachmentGrid
          items={items}
          visible={visible}
          onOpen={(item, button) => {
            opener.current = button;
            setSelected(item);
          }}
          onMore={() => setVisible((v) => v + PAGE)}
        />
      ) : (
        <p className="screenshot-attachments-hint">暂无截图</p>
      )}
      {error && (
        <div className="screenshot-attachment-error" role="alert">
          <span>{error}</span>
          <button type="button" onClick={() => void load.current()}>
            重新读取
          </button>
        </div>
      )}
      {selected && (
        <ScreenshotAttachmentPreview
          item={selected}
          opener={opener.current}
          onClosed={() => setSelected(null)}
          onRemoved={() => {
            setSelected(null);
            void load.current();
          }}
        />
      )}
    </section>
  );
}

// The capture button's action: a region capture for this component or task,
// `opening` while the shell starts it.
function useCaptureStart(componentId: string, taskId: string | null, setError: (text: string) => void) {
  const [opening, setOpening] = useState(false);
  const starting = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => void (mounted.current = false);
  }, []);

  const capture = async () => {
    if (starting.current) return;
    if (!isInShell()) {
      setError("请在 Nimbrett待办应用中使用截屏。");
      return;
    }
    starting.current = true;
    setOpening(true);
    setError("");
    try {
      await invoke("screenshot_start", { mode: "region", target: { componentId, taskId } });
    } catch (e) {
      if (mounted.current) setError(`截屏未开始：${failureText(e)}`);
    } finally {
      starting.current = false;
      if (mounted.current) setOpening(false);
    }
  };
  return { opening, capture };
}

// The first `visible` thumbnails, and a button for the next page of them.
function ScreenshotAttachmentGrid(props: {
  items: ScreenshotAttachment[];
  visible: number;
  onOpen(item: ScreenshotAttachment, button: HTMLButtonElement): void;
  onMore(): void;
}) {
  const { items, visible } = props;
  const hidden = items.length - visible;
  return (
    <>
      <div className="screenshot-attachments-grid">
        {items.slice(0, visible).map((item) => (
          <ScreenshotAttachmentThumb key={item.id} item={item} onOpen={(button) => props.onOpen(item, button)} />
        ))}
      </div>
      {hidden > 0 && (
        <button type="button" className="screenshot-attachments-more" onClick={props.onMore}>
          {`展开更多截图（${hidden}）`}
        </button>
      )}
    </>
  );
}

function ScreenshotAttachmentThumb({ item, onOpen }: { item: ScreenshotAttachment; onOpen(button: HTMLButtonElement): void }) {
  const [image, setImage] = useState("");
  const [error, setError] = useState("");

  useEffect(() => {
    let live = true;
    setImage("");
    setError("");
    attachmentImage(item.id, true)
      .then((url) => live && setImage(url))
      .catch((e: unknown) => live && setError(failureText(e)));
    return () => {
      live = false;
    };
  }, [item.id]);

  return (
    <button
      type="button"
      className="screenshot-attachment-thumb"
      aria-label={`查看${item.fileName}`}
      title={error || item.fileName}
      onClick={(e) => onOpen(e.currentTarget)}
    >
      {image ? (
        <img src={image} alt="截图缩略图" draggable={false} />
      ) : (
        <span>{error ? "图片暂不可用" : "正在读取…"}</span>
      )}
      <small>{timeLabel(item.createdAt)}</small>
    </button>
  );
}

interface PreviewProps {
  item: ScreenshotAttachment;
  opener: HTMLButtonElement | null;
  onClosed(): void;
  onRemoved(): void;
}

interface PreviewState {
  image: string;
  imageFailed: boolean;
  error: string;
  // The removal asked whether it may delete.
  confirming: boolean;
  removing: boolean;
}

type PreviewAction =
  | { type: "image"; url: string }
  | { type: "imageFailed"; error: string }
  | { type: "confirming"; on: boolean }
  | { type: "removing" }
  | { type: "removeFailed"; error: string };

function previewReducer(state: PreviewState, action: PreviewAction): PreviewState {
  switch (action.type) {
    case "image":
      return { ...state, image: action.url };
    case "imageFailed":
      return { ...state, imageFailed: true, error: action.error };
    case "confirming":
      return state.confirming === action.on ? state : { ...state, confirming: action.on };
    case "removing":
      return { ...state, removing: true, error: "" };
    case "removeFailed":
      return { ...state, removing: false, confirming: false, error: action.error };
  }
}

const initialPreview = (): PreviewState => ({ image: "", imageFailed: false, error: "", confirming: false, removing: false });

function ScreenshotAttachmentPreview({ item, opener, onClosed, onRemoved }: PreviewProps) {
  // Escape, the outside click and the removal act between renders, on the
  // state `read` answers.
  const [state, dispatch, read] = useReducerNow(previewReducer, initialPreview);
  const { image, imageFailed, error, confirming, removing } = state;
  const dialog = useRef<HTMLDialogElement>(null);
  const closeButton = useRef<HTMLButtonElement>(null);
  const closing = useRef(false);

  const close = async () => {
    if (closing.current || read().removing) return;
    closing.current = true;
    await fadeOut(dialog.current);
    onClosed();
  };

  // Escape or a click outside: the question goes first, then the preview.
  const dismiss = () => {
    if (read().removing) return;
    if (read().confirming) dispatch({ type: "confirming", on: false });
    else void close();
  };
  const handlers = useRef({ dismiss, close });
  handlers.current = { dismiss, close };

  useOutsideClickInterceptor(() => handlers.current.dismiss());

  useEffect(() => {
    const element = dialog.current;
    if (element && !element.open) element.showModal?.();
    closeButton.current?.focus();
    let current = true;
    attachmentImage(item.id, false)
      .then((url) => current && dispatch({ type: "image", url }))
      .catch((e: unknown) => current && dispatch({ type: "imageFailed", error: failureText(e) }));
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") {
        event.preventDefault();
        event.stopImmediatePropagation();
        handlers.current.dismiss();
      } else if ((event.metaKey || event.ctrlKey) && event.key.toLowerCase() === "s") {
        event.preventDefault();
        event.stopImmediatePropagation();
      }
    };
    window.addEventListener("keydown", onKey, true);
    return () => {
      current = false;
      window.removeEventListener("keydown", onKey, true);
      if (element?.open) element.close?.();
      if (opener?.isConnected) opener.focus({ preventScroll: true });
    };
  }, [item.id, opener]);

  const remove = async () => {
    if (read().removing) return;
    dispatch({ type: "removing" });
    try {
      await invoke("screenshot_attachment_delete", { id: item.id });
      onRemoved();
    } catch (e) {
      dispatch({ type: "removeFailed", error: failureText(e) });
    }
  };

  return createPortal(
    <dialog
      ref={dialog}
      className="screenshot-attachment-preview"
      aria-label="截图预览"
      onCancel={(e) => {
        e.preventDefault();
        if (!read().removing) void close();
      }}
      onPointerDown={(e) => {
        if (e.target !== e.currentTarget) return;
        const r = e.currentTarget.getBoundingClientRect();
        const inside = e.clientX >= r.left && e.clientX <= r.right && e.clientY >= r.top && e.clientY <= r.bottom;
        if (inside) return;
        e.preventDefault();
        e.stopPropagation();
        dismiss();
      }}
    >
      <PreviewHeader item={item} closeButton={closeButton} removing={removing} onClose={() => void close()} />
      <div className="screenshot-attachment-preview-image">
        {image ? (
          <img src={image} alt={item.fileName} />
        ) : (
          <p>{imageFailed ? "截图暂时无法显示" : "正在读取原图…"}</p>
        )}
      </div>
      {error && <p role="alert">{error}</p>}
      <PreviewFooter
        confirming={confirming}
        removing={removing}
        onConfirming={(on) => dispatch({ type: "confirming", on })}
        onRemove={() => void remove()}
      />
    </dialog>,
    document.body,
  );
}

// The preview fades out where motion is allowed.
async function fadeOut(element: HTMLDialogElement | null) {
  if (!element || !motionAllowed()) return;
  element.dataset.phase = "exit";
  const fade = element.animate?.([{ opacity: 1 }, { opacity: 0 }], {
    duration: MOTION_DURATIONS.exit,
    easing: MOTION_EASING,
    fill: "forwards",
  });
  await fade?.finished.catch(() => undefined);
}

interface HeaderProps {
  item: ScreenshotAttachment;
  closeButton: RefObject<HTMLButtonElement | null>;
  removing: boolean;
  onClose(): void;
}

function PreviewHeader({ item, closeButton, removing, onClose }: HeaderProps) {
  const megabytes = (item.byteSize / 1024 / 1024).toFixed(1);
  return (
    <header>
      <div>
        <h2>{item.fileName}</h2>
        <p>{`${item.width} × ${item.height} · ${megabytes} MB`}</p>
      </div>
      <button
        ref={closeButton}
        type="button"
        className="screenshot-attachment-close"
        aria-label="关闭截图预览"
        title="返回详情 Esc"
        disabled={removing}
        onClick={onClose}
      >
        <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true">
          <path d="M3 3l8 8M11 3l-8 8" stroke="currentColor" strokeWidth="1.6" strokeLinecap="round" />
        </svg>
      </button>
    </header>
  );
}

// The removal asks once before it deletes; the buttons wait while it runs.
function PreviewFooter({
  confirming,
  removing,
  onConfirming,
  onRemove,
}: {
  confirming: boolean;
  removing: boolean;
  onConfirming(confirming: boolean): void;
  onRemove(): void;
}) {
  return (
    <footer>
      {confirming ? (
        <>
          <span>移除这张截图？将从当前详情中删除。</span>
          <button type="button" disabled={removing} onClick={() => onConfirming(false)}>
            保留
          </button>
          <button type="button" className="screenshot-attachment-danger" disabled={removing} onClick={onRemove}>
            {removing ? "正在移除…" : "确认移除"}
          </button>
        </>
      ) : (
        <button type="button" onClick={() => onConfirming(true)}>
          移除截图
        </button>
      )}
    </footer>
  );
}
