// The options that are saved as the host's defaults for new reports: the report period and
// the publish folder (chosen by typing or in the desktop's folder dialog).
import { postJson } from "./api.js";
import { $ } from "./dom.js";
import { saveState } from "./state.js";

// page: the shared state and defaults (see app.js); panels: the options form and the banner.
export function wireSavedDefaults(page, { options, banner }) {
  const { state, defaults } = page;

  $("save-period").addEventListener("click", async () => {
    const key = state.options.report_period;
    if (key === "default") return;
    try {
      await postJson("/save-default-report-period", { report_period: key });
      defaults.period = key;
      options.fillPeriods();
      $("opt-period").value = "default";
      state.options.report_period = "default";
      options.reflect();
      saveState(state);
      $("publish-status").textContent = "";
    } catch (err) {
      if (err.kind === "http") banner.show(`The default period could not be saved: ${err.message}`);
    }
  });

  $("browse-publish").addEventListener("click", async () => {
    try {
      const answer = await postJson("/browse-folder", { initial: state.options.publish_path });
      if (answer.path) {
        state.options.publish_path = answer.path;
        options.load();
        saveState(state);
      }
    } catch (err) {
      if (err.kind === "http") $("publish-status").textContent = `The folder dialog could not be shown: ${err.message}`;
    }
  });

  $("save-publish").addEventListener("click", async () => {
    try {
      await postJson("/save-default-publish-path", { publish_path: state.options.publish_path });
      defaults.publishPath = state.options.publish_path.trim();
      $("publish-status").textContent = defaults.publishPath ? "Saved as the default folder." : "No default folder now.";
    } catch (err) {
      if (err.kind === "http") $("publish-status").textContent = `Not saved: ${err.message}`;
    }
  });
}
