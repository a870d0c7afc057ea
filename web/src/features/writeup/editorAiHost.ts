// What the write-up editor's AI actions follow from their host: the editor's
// current selection, and the AI settings as they are now (they change when the
// AI setup or the AI settings save them).
import type { Editor } from '@tiptap/core';
import { useEffect, useState } from 'react';
import { LLM_SETTINGS_CHANGED, type LLMSettings, loadLLMSettings } from '../llm';
import type { EditorSelection } from './useEditorAiActions';

const selectionOf = (editor: Editor): EditorSelection => {
  const { from, to } = editor.state.selection;
  return { from, to, text: editor.state.doc.textBetween(from, to, '\n\n') };
};

export function useEditorSelection(editor: Editor | null): EditorSelection | null {
  const [selection, setSelection] = useState<EditorSelection | null>(null);
  useEffect(() => {
    if (!editor) return;
    const update = () => setSelection(selectionOf(editor));
    update();
    editor.on('selectionUpdate', update);
    editor.on('update', update);
    return () => {
      editor.off('selectionUpdate', update);
      editor.off('update', update);
    };
  }, [editor]);
  return editor ? selection : null;
}

export function useLlmSettings(load: () => Promise<LLMSettings> = loadLLMSettings): LLMSettings | null {
  const [settings, setSettings] = useState<LLMSettings | null>(null);
  useEffect(() => {
    let live = true;
    const read = () =>
      load().then(
        (loaded) => live && setSettings(loaded),
        (error: unknown) => console.error('[write-up] could not read the AI settings:', error),
      );
    void read();
    window.addEventListener(LLM_SETTINGS_CHANGED, read);
    return () => {
      live = false;
      window.removeEventListener(LLM_SETTINGS_CHANGED, read);
    };
  }, [load]);
  return settings;
}
