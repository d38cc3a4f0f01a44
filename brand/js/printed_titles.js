// The titles as the index prints them (the host's rule: a capital after anything that is not
// a letter, small letters elsewhere): the list shows the printed form beside a title that
// prints differently, so "02 CEO report" is seen to print as "02 Ceo Report" before it does.
import { postJson } from "./api.js";

export class PrintedTitles {
  // shown(): the rows are to show what is now known.
  constructor(shown) {
    this.shown = shown;
    this.known = new Map();
    this.asking = null;
  }

  // The printed form of `title` when it differs from it; "" when it is the same or not known yet.
  differing(title) {
    const printed = this.known.get(title);
    return printed && printed !== title ? printed : "";
  }

  // Asks the host for the titles of `items` it has not given yet.
  async refresh(items) {
    const titles = [...new Set(items.filter((it) => it.type !== "agenda").map((it) => it.title || ""))].filter(
      (title) => title && !this.known.has(title),
    );
    if (!titles.length || this.asking) return;
    this.asking = postJson("/printed-titles", { titles });
    try {
      const { printed } = await this.asking;
      titles.forEach((title, i) => this.known.set(title, printed[i]));
      this.shown();
    } catch {
      // Without an answer the rows simply show no printed form; the next change asks again.
    } finally {
      this.asking = null;
    }
  }
}
