// The index pages of the report being built, counted by the host with the index code's own
// rule (entries, section headings, agenda descriptions, title block and logo), so that the
// header's page count is the report's. Asked again, after a short pause, whenever the list,
// the title block or the options change; the latest question wins when answers cross.
import { postJson } from "./api.js";

export class IndexPageCount {
  // request(): the generation request as it would be sent now; counted(): after a new answer.
  constructor(request, counted) {
    this.request = request;
    this.counted = counted;
    this.pages = null; // the number of index pages, or null while it is not known
    this.asked = "";
    this.asking = null; // the question whose answer is awaited
    this.timer = null;
  }

  // Whether a count is due or under way, so the header's number may be about to change.
  get pending() {
    return this.timer !== null || this.asking !== null;
  }

  refresh() {
    clearTimeout(this.timer);
    this.timer = setTimeout(() => this.ask(), 250);
    this.counted();
  }

  async ask() {
    this.timer = null;
    const r = this.request();
    const question = JSON.stringify({
      item_order: r.item_order,
      section_headings: r.section_headings,
      title_config: r.title_config,
      report_period: r.options.report_period,
    });
    if (question === this.asked && this.pages !== null) {
      this.counted();
      return;
    }
    this.asked = question;
    this.asking = question;
    this.pages = null;
    this.counted();
    try {
      const answer = await postJson("/index-page-count", JSON.parse(question));
      if (this.asked === question) this.pages = answer.index_pages;
    } catch {
      // Unknown until the next change or reconnection: the header says "at least" meanwhile.
      if (this.asked === question) this.asked = "";
    }
    if (this.asking === question) this.asking = null;
    this.counted();
  }
}
