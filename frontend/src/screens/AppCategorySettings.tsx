import { useEffect, useRef, useState, type ReactNode } from "react";
import { useTranslation } from "react-i18next";
import {
  closestCenter,
  DndContext,
  KeyboardSensor,
  PointerSensor,
  useSensor,
  useSensors,
  type DragEndEvent,
} from "@dnd-kit/core";
import { SortableContext, sortableKeyboardCoordinates, useSortable, verticalListSortingStrategy } from "@dnd-kit/sortable";
import { CSS } from "@dnd-kit/utilities";
import { Cpu, GripVertical, Info, Languages, Pencil, Plus, Trash2 } from "lucide-react";
import { DEFAULT_SETTINGS, type FormatCategory } from "../bindings/commands";
import { Button, PageHeader, SectionDivider, TextInput } from "../components/controls";
import { confirmDialog } from "../components/ConfirmDialog";
import { useSubmitOnEnter } from "../components/submitOnEnter";
import {
  categoryIcon,
  categoryIconKey,
  categoryTags,
  modelSummary,
  promptRules,
  translationSummary,
  type Summary,
  type SummaryTexts,
} from "../lib/categories";
import { useFormatCategoryStore } from "../stores/formatCategoryStore";
import { useSettingsStore } from "../stores/settingsStore";
import { CategoryEditor } from "./CategoryEditor";

/**
 * The ids after dropping `activeId` on `overId`: the dragged one takes the other's place.
 * Null when nothing moves (dropped on nothing, on itself, or an id no longer listed).
 */
export function moveCategory(ids: string[], activeId: string, overId: string | null): string[] | null {
  if (overId === null || activeId === overId) return null;
  const from = ids.indexOf(activeId);
  const to = ids.indexOf(overId);
  if (from < 0 || to < 0) return null;
  const next = [...ids];
  next.splice(from, 1);
  next.splice(to, 0, activeId);
  return next;
}

function SummaryChip(props: { icon: ReactNode; label: string; summary: Summary; testId: string }) {
  const { value, override } = props.summary;
  return (
    <span
      data-testid={props.testId}
      data-override={override}
      title={`${props.label}: ${value}`}
      className={`inline-flex max-w-[180px] items-center gap-1 rounded-[4px] px-1.5 py-0.5 text-[11px] ${
        override ? "bg-primary/10 text-primary" : "bg-bg-surface text-text-muted"
      }`}
    >
      <span className="shrink-0">{props.icon}</span>
      <span className="truncate">{value}</span>
    </span>
  );
}

function CategoryCard(props: { category: FormatCategory; onEdit: () => void; onDelete: () => void }) {
  const { t } = useTranslation();
  const c = props.category;
  const { attributes, listeners, setNodeRef, setActivatorNodeRef, transform, transition, isDragging } = useSortable({
    id: c.id,
  });
  const Glyph = categoryIcon(c.id, c.overrides);
  const rules = promptRules(c.formatPrompt).length;
  const tags = categoryTags(c);
  const texts: SummaryTexts = t("appCategory.summary", { returnObjects: true }) as unknown as SummaryTexts;
  return (
    <div
      ref={setNodeRef}
      data-testid="category-card"
      data-id={c.id}
      data-dragging={isDragging}
      style={{ transform: CSS.Transform.toString(transform), transition }}
      className={`flex items-center gap-3 rounded-[4px] border bg-bg-page px-3 py-3 ${
        isDragging ? "relative z-10 border-primary/50 opacity-90 shadow-lg" : "border-border"
      } ${c.enabled ? "" : "opacity-50"}`}
    >
      <button
        type="button"
        ref={setActivatorNodeRef}
        data-testid="drag-handle"
        className="flex h-8 w-6 shrink-0 cursor-grab touch-none items-center justify-center rounded-[4px] text-text-muted hover:bg-bg-hover active:cursor-grabbing"
        {...attributes}
        {...listeners}
      >
        <GripVertical size={16} />
      </button>
      <div
        data-testid="category-icon"
        data-icon={categoryIconKey(c.id, c.overrides)}
        className={`flex h-7 w-7 shrink-0 items-center justify-center rounded-[6px] ${
          c.enabled ? "bg-primary/10 text-primary" : "bg-black/5 text-text-muted"
        }`}
      >
        <Glyph size={15} />
      </div>
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <div className="flex min-w-0 items-center gap-2">
          <span className="truncate text-[14px] font-semibold text-text-primary">{c.name}</span>
          {!c.enabled && (
            <span className="shrink-0 rounded-[4px] bg-black/5 px-1.5 text-[11px] text-text-secondary">
              {t("format.disabled")}
            </span>
          )}
          {rules > 0 && (
            <span data-testid="rule-count" className="shrink-0 text-[12px] text-text-secondary">
              {t("format.ruleCount", { count: rules })}
            </span>
          )}
        </div>
        {tags.shown.length > 0 && (
          <div data-testid="category-tags" className="flex flex-wrap items-center gap-1">
            {tags.shown.map((tag, i) => (
              <span
                key={i}
                className="max-w-[100px] truncate rounded-[4px] bg-bg-surface px-1.5 text-[11px] text-text-secondary"
              >
                {tag}
              </span>
            ))}
            {tags.more > 0 && <span className="text-[11px] text-text-muted">+{tags.more}</span>}
          </div>
        )}
        <div className="flex flex-wrap gap-1">
          <SummaryChip
            testId="model-chip"
            icon={<Cpu size={11} />}
            label={t("appCategory.summary.modelLabel")}
            summary={modelSummary(c.overrides, texts)}
          />
          <SummaryChip
            testId="translation-chip"
            icon={<Languages size={11} />}
            label={t("appCategory.summary.translationLabel")}
            summary={translationSummary(c.overrides, texts)}
          />
        </div>
      </div>
      <button
        type="button"
        aria-label={t("common.edit")}
        onClick={props.onEdit}
        className="flex h-8 w-8 shrink-0 items-center justify-center rounded-[4px] text-text-secondary hover:bg-bg-hover hover:text-primary"
      >
        <Pencil size={15} />
      </button>
      <button
        type="button"
        aria-label={t("common.delete")}
        onClick={props.onDelete}
        className="flex h-8 w-8 shrink-0 items-center justify-center rounded-[4px] text-text-secondary hover:bg-red-50 hover:text-error"
      >
        <Trash2 size={15} />
      </button>
    </div>
  );
}

export function AppCategorySettings() {
  const { t } = useTranslation();
  const categories = useFormatCategoryStore((s) => s.categories);
  const isLoading = useFormatCategoryStore((s) => s.isLoading);
  const formattingOn = useSettingsStore((s) => s.settings?.outputRulesEnabled ?? DEFAULT_SETTINGS.outputRulesEnabled);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [adding, setAdding] = useState(false);
  const [name, setName] = useState("");
  const root = useRef<HTMLDivElement>(null);
  const sensors = useSensors(
    // A press on the handle is still a click until the pointer has moved more than 4 px.
    useSensor(PointerSensor, { activationConstraint: { distance: 4 } }),
    useSensor(KeyboardSensor, { coordinateGetter: sortableKeyboardCoordinates }),
  );

  useEffect(() => {
    void useFormatCategoryStore.getState().loadCategories();
  }, []);
  useEffect(() => {
    root.current?.closest("main")?.scrollTo?.({ top: 0 });
  }, [editingId]);

  const editing = editingId === null ? undefined : categories.find((c) => c.id === editingId);
  // A category gone from the list (deleted elsewhere) closes its editor for good.
  useEffect(() => {
    if (editingId !== null && !editing) setEditingId(null);
  }, [editingId, editing]);

  const add = async () => {
    const trimmed = name.trim();
    if (!trimmed) return;
    await useFormatCategoryStore.getState().addCategory(trimmed, [], [], "");
    setName("");
    setAdding(false);
  };
  const enter = useSubmitOnEnter(() => void add());

  const remove = async (c: FormatCategory) => {
    if (await confirmDialog(t("format.deleteCategoryConfirm", { name: c.name }), { variant: "destructive" }))
      await useFormatCategoryStore.getState().deleteCategory(c.id);
  };
  const dragEnd = (e: DragEndEvent) => {
    const ids = useFormatCategoryStore.getState().categories.map((c) => c.id);
    const next = moveCategory(ids, String(e.active.id), e.over ? String(e.over.id) : null);
    if (next) void useFormatCategoryStore.getState().reorderCategories(next);
  };

  if (editing)
    return (
      <div ref={root} className="contents">
        <CategoryEditor
          key={editing.id}
          category={editing}
          onBack={() => setEditingId(null)}
          save={useFormatCategoryStore.getState().updateCategory}
          disabled={!formattingOn}
        />
      </div>
    );

  return (
    <div ref={root} className="contents">
      <PageHeader title={t("appCategory.title")} subtitle={t("appCategory.subtitle")} />
      <div className="flex items-center gap-2 rounded-[4px] border border-border px-4 py-3 text-[12px] text-text-secondary">
        <Info size={14} className="shrink-0" />
        <span>{t("appCategory.priorityHint")}</span>
      </div>
      <SectionDivider />
      <div className="flex flex-col gap-4">
        <div className="flex justify-end">
          <Button variant="primary" icon={<Plus size={15} />} className="h-8 px-3 text-[13px]" onClick={() => setAdding(true)}>
            {t("outputRules.addCategory")}
          </Button>
        </div>
        {adding && (
          <div className="flex gap-2">
            <TextInput
              autoFocus
              value={name}
              placeholder={t("format.namePlaceholder")}
              onChange={(e) => setName(e.target.value)}
              {...enter}
              onKeyDown={(e) => {
                if (e.key === "Escape") {
                  e.preventDefault();
                  setAdding(false);
                } else enter.onKeyDown(e);
              }}
            />
            <Button
              variant="primary"
              icon={<Plus size={15} />}
              disabled={name.trim() === ""}
              onClick={() => void add()}
              className="shrink-0"
            >
              {t("dictionary.add")}
            </Button>
            <Button
              className="shrink-0"
              onClick={() => {
                setAdding(false);
                setName("");
              }}
            >
              {t("common.cancel")}
            </Button>
          </div>
        )}
        {isLoading ? (
          <p className="animate-pulse text-[14px] text-text-secondary">{t("common.loading")}</p>
        ) : categories.length === 0 ? (
          <div className="flex flex-col items-center gap-1 py-6 text-center">
            <p className="text-[14px] text-text-secondary">{t("format.noCategories")}</p>
            <p className="text-[12px] text-text-muted">例: メールアプリ使用時は敬語に統一する、など</p>
          </div>
        ) : (
          <DndContext sensors={sensors} collisionDetection={closestCenter} onDragEnd={dragEnd}>
            <SortableContext items={categories.map((c) => c.id)} strategy={verticalListSortingStrategy}>
              <div data-testid="category-list" className="flex flex-col gap-2">
                {categories.map((c) => (
                  <CategoryCard
                    key={c.id}
                    category={c}
                    onEdit={() => setEditingId(c.id)}
                    onDelete={() => void remove(c)}
                  />
                ))}
              </div>
            </SortableContext>
          </DndContext>
        )}
      </div>
    </div>
  );
}
