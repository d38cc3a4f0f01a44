// Each document's "Executive analysis" section: its instruction, length, tone and operation,
// "Analyse now" with the seconds it has taken and the result shown and editable before it
// goes into the report,
// "Summary only", and the instruction tools beside it (estimate, review, draft, advice after
// a cut-short analysis). What the section holds travels with the generation request.
import { postJson } from "./api.js";
import { readServiceTables } from "./tables.js";

let defaults = null;

// A new item's analysis settings; its length, tone and operation are the host's defaults,
// from its page tables.
export function analysisDefaults() {
  const { length, tone, operation } = readServiceTables().analysis_defaults;
  defaults ??= { definition: "", length, tone, operation, cached: "", summary_only: false };
  return defaults;
}

// The status of a finished analysis, naming the limit that cut it, if one did: the reply's
// own length limit, or the document read limit, which cuts the document and not the reply.
function doneText(stats) {
  const done = `Done: ${stats.output_tokens} tokens of ${stats.max_tokens}`;
  const cuts = [];
  if (stats.truncated_tokens) cuts.push(`the reply was cut short at its limit of ${stats.max_tokens} tokens`);
  if (stats.truncated_chars) {
    cuts.push(`only the first ${Number(stats.max_chars).toLocaleString("en-US")} characters of the document were read (the document read limit)`);
  }
  return cuts.length ? `${done}: ${cuts.join(", and ")}. See Advice.` : `${done}.`;
}

// The item's analysis settings, made once and then only changed (the section keeps it).
function analysisOf(item) {
  if (!item.analysis || typeof item.analysis !== "object") item.analysis = {};
  for (const [key, value] of Object.entries(analysisDefaults())) item.analysis[key] ??= value;
  return item.analysis;
}

function note(list, texts, onPick) {
  list.replaceChildren(
    ...texts.map((text) => {
      const li = document.createElement("li");
      li.textContent = text;
      if (onPick) {
        const use = document.createElement("button");
        use.type = "button";
        use.className = "small quiet";
        use.textContent = "Use";
        use.addEventListener("click", () => onPick(text));
        li.append(" ", use);
      }
      return li;
    }),
  );
}

// The analysis members of the generation request for the state's documents.
export function analysisRequest(state) {
  const docs = state.items.filter((it) => it.type !== "agenda" && !it.missing);
  const file_summaries = {};
  const summary_only_ids = [];
  for (const d of docs) {
    const a = analysisOf(d);
    // What the page does not edit (the heading, the limits, when the text was made) goes back
    // as it came from a loaded set, so that nothing of it is lost on the way.
    file_summaries[d.id] = a.definition.trim()
      ? {
          definition: a.definition,
          heading: a.heading || "",
          length: a.length,
          tone: a.tone,
          operation: a.operation,
          cached: a.cached,
          cached_at: a.cached ? (a.cached_at ?? null) : null,
          max_tokens: a.max_tokens ?? null,
          max_chars: a.max_chars ?? null,
        }
      : null;
    if (a.summary_only) summary_only_ids.push(d.id);
  }
  const included_ids = docs.filter((d) => !analysisOf(d).summary_only).map((d) => d.id);
  return { file_summaries, summary_only_ids, included_ids };
}

export class AnalysisSections {
  // page: the shared state (see app.js); changed(): the list's contents changed;
  // rowOf(item): the list's row of a document.
  constructor(page, changed, rowOf = () => null) {
    this.page = page;
    this.changed = changed;
    this.rowOf = rowOf;
  }

  // Shows in their rows the analyses the host made during a generation that was then
  // cancelled or failed: they are kept there, and the next generation uses them.
  async adoptFromHost() {
    let analyses;
    try {
      ({ analyses } = await postJson("/session-analyses", { token: this.page.state.token }));
    } catch {
      return;
    }
    let adopted = false;
    for (const made of analyses || []) {
      const item = this.page.state.items.find((it) => it.type !== "agenda" && it.id === made.id);
      if (!item) continue;
      const a = analysisOf(item);
      if (!made.cached || made.cached === a.cached) continue;
      a.cached = made.cached;
      a.cached_at = made.cached_at ?? null;
      adopted = true;
      const row = this.rowOf(item);
      if (!row) continue;
      row.querySelector(".an-result").value = a.cached;
      row.querySelector("details.analysis").open = true;
      row.querySelector(".an-status").textContent = "Made during the last generation.";
    }
    if (adopted) this.changed();
  }

  decorate(row, item) {
    const a = analysisOf(item);
    const q = (cls) => row.querySelector(cls);
    const fields = { definition: q(".an-definition"), length: q(".an-length"), tone: q(".an-tone"), operation: q(".an-operation") };
    const only = q(".an-only");
    const result = q(".an-result");
    const status = q(".an-status");
    const notes = q(".an-notes");
    const advice = q(".an-advice");
    for (const [key, el] of Object.entries(fields)) {
      el.value = a[key];
      el.addEventListener(el.tagName === "SELECT" ? "change" : "input", () => {
        a[key] = el.value;
        this.changed();
      });
    }
    only.checked = a.summary_only;
    only.addEventListener("change", () => {
      a.summary_only = only.checked;
      this.changed();
    });
    result.value = a.cached;
    result.addEventListener("input", () => {
      a.cached = result.value;
      a.cached_at = null;
      this.changed();
    });
    if (a.definition || a.cached) q("details.analysis").open = true;
    const say = (text) => (status.textContent = text);
    const common = () => ({ title: item.title || item.name, doc_type: item.doc_type || "PDF", length: a.length });

    const run = q(".an-run");
    run.addEventListener("click", async () => {
      if (!a.definition.trim()) return say("Write an instruction first.");
      run.disabled = true;
      notes.replaceChildren();
      advice.hidden = true;
      // The host answers once the analysis is made and reports nothing meanwhile, so the
      // page counts the seconds itself.
      const started = Date.now();
      const title = common().title;
      const tick = () => say(`Analysing ${title} (${Math.floor((Date.now() - started) / 1000)}s)`);
      tick();
      const clock = setInterval(tick, 1000);
      try {
        const definitions = { [item.id]: { definition: a.definition, length: a.length, tone: a.tone, operation: a.operation } };
        const answer = await postJson("/generate-summaries", { token: this.page.state.token, file_ids: [item.id], definitions });
        const r = answer.results[0];
        a.cached = r.summary || "";
        a.cached_at = null;
        result.value = a.cached;
        this.changed();
        if (!r.ok) return say(`The analysis failed: ${r.error}`);
        a.stats = r.stats;
        say(doneText(r.stats));
        advice.hidden = !(r.stats.truncated_tokens || r.stats.truncated_chars);
      } catch (err) {
        say(`The analysis failed: ${err.message}`);
      } finally {
        clearInterval(clock);
        run.disabled = false;
      }
    });
    const tool = async (route, body, show) => {
      say("Asking…");
      try {
        show(await postJson(route, { ...common(), ...body }));
      } catch (err) {
        say(err.message);
      }
    };
    q(".an-estimate").addEventListener("click", () =>
      tool("/estimate-summary-tokens", { instruction: a.definition, tone: a.tone, operation: a.operation }, (r) =>
        say(`About ${r.estimate} tokens${r.driver ? ` (${r.driver})` : ""}.`),
      ),
    );
    const useInstruction = (text) => {
      a.definition = text;
      fields.definition.value = text;
      this.changed();
    };
    q(".an-review").addEventListener("click", () =>
      tool("/review-summary-def", { instruction: a.definition }, (r) => {
        say(r.assessment);
        note(notes, r.improved ? [r.improved] : [], useInstruction);
      }),
    );
    q(".an-draft").addEventListener("click", () =>
      tool("/draft-summary-def", {}, (r) => {
        say("A drafted instruction:");
        note(notes, [r.definition], useInstruction);
      }),
    );
    advice.addEventListener("click", () =>
      tool("/truncation-advice", { instruction: a.definition, stats: a.stats || {} }, (r) => {
        say("Ways to fit the limits:");
        note(notes, r.suggestions, (text) =>
          tool("/draft-summary-def", { current_instruction: a.definition, focus: text }, (d) => {
            say("The instruction rewritten:");
            note(notes, [d.definition], useInstruction);
          }),
        );
      }),
    );
  }
}
