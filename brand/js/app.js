// The report builder: makes the page's panels, each a module of its own, and wires them to
// each other. The panels share one `page` record, made here and passed to each:
//   state     the report being built (token, items, options; see state.js). The record is
//             never replaced, only changed, so a panel may keep it.
//   defaults  what the host has saved for new reports: publishPath, period
//   tables    the host's tables (see tables.js)
//   busy      a long call (adding or generating) is under way; no other starts meanwhile
import { AboutBox } from "./about.js";
import { DocumentAdding } from "./adding.js";
import { ArchivePanel } from "./archive.js";
//   analysis  the stored key's state: { hasKey, accepted } (see analysis_settings.js)
import { AnalysisSections } from "./analysis_panel.js";
import { AnalysisSettings } from "./analysis_settings.js";
import { Banner } from "./banner.js";
import { keepReconnecting } from "./connection.js";
import { wireContentActions } from "./contents.js";
import { Generation } from "./generate.js";
import { keepHostAlive } from "./lifetime.js";
import { LegacyImport } from "./legacy_import.js";
import { ReportList } from "./list.js";
import { Notices } from "./notices.js";
import { OptionsForm } from "./options.js";
import { ProgressOverlay } from "./overlay.js";
import { PropertiesView } from "./properties.js";
import { IndexPageCount } from "./report_length.js";
import { ResultBox } from "./result.js";
import { wireSavedDefaults } from "./saved_defaults.js";
import { SavedSets } from "./saved_sets.js";
import { SessionSync } from "./session.js";
import { SheetChoice } from "./sheets.js";
import { TitlePagePanel } from "./title_page.js";
import { defaultOptions, loadState, saveState } from "./state.js";
import { readServiceTables } from "./tables.js";
import { ThumbnailStrips } from "./thumbnails.js";
import { UndoRemoval } from "./undo.js";
import { UpdateBar } from "./updates.js";

function start() {
  const body = document.body.dataset;
  const tables = readServiceTables();
  const defaults = { publishPath: body.defaultPublishPath || "", period: body.defaultReportPeriod || "prior_month" };
  const state = loadState(defaultOptions(tables.default_options, defaults.publishPath));
  const page = { state, defaults, tables, busy: false };

  const banner = new Banner();
  const notices = new Notices();
  const overlay = new ProgressOverlay(page);
  const result = new ResultBox(page);
  let undo = null;
  const session = new SessionSync(page, banner, () => undo?.held() ?? []);
  const properties = new PropertiesView(page, notices);

  // Made once the generation request can be built (below).
  let indexPages = null;
  // After every change to the list: keep it, show it, and tell the host what it keeps.
  const changed = (kind) => {
    saveState(state);
    list.render();
    generation?.refresh();
    indexPages?.refresh();
    if (kind === "order" || kind === "remove") session.sync();
    if (kind === "title") session.syncSoon();
  };
  undo = new UndoRemoval(page, changed);
  new AnalysisSettings(page);
  const analyses = new AnalysisSections(page, () => saveState(state));
  const strips = new ThumbnailStrips(page);
  const list = new ReportList(state, {
    changed,
    removed: (removed) => {
      changed("fields");
      undo.offer(removed, false);
    },
    strip: (row, item) => strips.refresh(row, item),
    decorate: (row, item) => analyses.decorate(row, item),
    indexPages: () => indexPages?.pages ?? null,
    countPending: () => indexPages?.pending ?? true,
    properties: (item) => properties.show(item),
    view: (item) => properties.view(item),
    sheets: (item) => sheets.show(item),
  });
  const adding = new DocumentAdding(page, { list, notices, overlay, banner, changed });
  const sheets = new SheetChoice(page, { notices, converted: (item) => adding.countPages(item) });
  wireContentActions(page, { list, result, undo, changed });
  let generation = null;
  const options = new OptionsForm(page, () => {
    saveState(state);
    list.render();
    generation?.refresh();
    indexPages?.refresh();
  });
  options.titlePage = new TitlePagePanel(page, () => {
    saveState(state);
    indexPages?.refresh();
  });
  wireSavedDefaults(page, { options, banner });
  const archive = new ArchivePanel(page);
  generation = new Generation(page, { list, options, overlay, result, session, undo, archived: () => archive.refresh() });
  indexPages = new IndexPageCount(
    () => generation.request(),
    () => list.renderSummary(),
  );
  const setHooks = {
    changed,
    countPages: (item) => adding.countPages(item),
    reloadOptions: () => options.load(),
    session,
    banner,
  };
  new SavedSets(page, setHooks);
  new LegacyImport(page, setHooks);
  const updates = new UpdateBar(page);
  new AboutBox(page, updates);

  list.render();
  generation.refresh();
  indexPages.refresh();
  keepHostAlive();
  adding.verifyRestored();
  updates.refresh();
  // A host started again holds none of this tab's documents: they are marked for restoring.
  keepReconnecting((newRun) => {
    if (newRun) adding.verifyRestored();
    // A count asked while the host was away is asked again.
    indexPages.refresh();
  });
}

start();
// The page is wired up: anything that waits for it (a test, an extension) may go on.
document.documentElement.dataset.ready = "true";
