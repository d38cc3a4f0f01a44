// First run: choose the data folder, show what was moved from an earlier layout, go on.
import { onConnectionChange, postJson } from "./api.js";
import { $ } from "./dom.js";
import { keepHostAlive } from "./lifetime.js";

// missing: the typed folder does not exist, and the page offers to create it.
function showError(text, { missing = false } = {}) {
  $("setup-error").textContent = text;
  $("setup-error").hidden = !text;
  $("setup-missing").hidden = !missing;
  $("base-dir").setAttribute("aria-invalid", text ? "true" : "false");
}

onConnectionChange((problem) => {
  const banner = $("banner");
  if (problem) {
    $("banner-text").textContent = problem.message;
    banner.hidden = false;
    banner.dataset.connection = problem.kind;
  } else if (banner.dataset.connection === "offline") {
    banner.hidden = true;
  }
});

$("browse-folder").addEventListener("click", async () => {
  const button = $("browse-folder");
  button.disabled = true;
  try {
    const answer = await postJson("/browse-folder", { initial: $("base-dir").value.trim() });
    if (answer.path) {
      $("base-dir").value = answer.path;
      showError("");
    }
  } catch (err) {
    if (err.kind === "http") showError(`The folder dialog could not be shown (${err.message}). Type the folder's path instead.`);
  } finally {
    button.disabled = false;
  }
});

$("setup-form").addEventListener("submit", (e) => {
  e.preventDefault();
  useFolder(false);
});
$("setup-create").addEventListener("click", () => useFolder(true));
$("base-dir").addEventListener("input", () => showError(""));

// create: make the folder first (the user pressed "Create this folder and use it").
async function useFolder(create) {
  const base = $("base-dir").value.trim();
  if (!base) {
    showError("Please select a valid directory.");
    $("base-dir").focus();
    return;
  }
  $("setup-submit").disabled = true;
  $("setup-create").disabled = true;
  try {
    const answer = await postJson("/setup-complete", { base_dir: base, create });
    showError("");
    $("done-publish").textContent = answer.default_publish_path || base;
    const moved = answer.migrated || [];
    $("migrated-list").replaceChildren(
      ...moved.map((line) => {
        const li = document.createElement("li");
        li.textContent = line;
        return li;
      }),
    );
    $("migrated").hidden = moved.length === 0;
    $("choose").hidden = true;
    $("done").hidden = false;
    $("start").focus();
  } catch (err) {
    if (err.kind === "http" && err.body?.missing) {
      showError(`The folder ${err.body.path} does not exist yet.`, { missing: true });
      $("setup-create").focus();
    } else {
      if (err.kind === "http") showError(err.message);
      $("base-dir").focus();
    }
  } finally {
    $("setup-submit").disabled = false;
    $("setup-create").disabled = false;
  }
}

keepHostAlive();
$("base-dir").focus();
document.documentElement.dataset.ready = "true";
