import { useStore } from "../frame/context";
import { DIRTY_NAMES } from "../frame/names";
import { Layer } from "./Layer";

export function ClosePrompt() {
  const [{ prompt }, store] = useStore();
  if (!prompt) return null;
  const draftKind = prompt === "annual" || prompt === "review";
  return (
    <Layer label="保存后再关闭？" variant="prompt">
      <h2>保存后再关闭？</h2>
      <p>{DIRTY_NAMES[prompt]}还有未保存的修改。</p>
      <div className="actions">
        <button type="button" data-autofocus onClick={() => store.answerPrompt("continue")}>
          继续编辑
        </button>
        <button type="button" className="danger" onClick={() => store.answerPrompt("discard")}>
          放弃修改
        </button>
        <button type="button" className="primary" onClick={() => store.answerPrompt("save")}>
          {draftKind ? "保存草稿并关闭" : "保存并关闭"}
        </button>
      </div>
    </Layer>
  );
}
