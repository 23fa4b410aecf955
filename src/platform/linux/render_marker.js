// Test builds only: tells the shell when the popup first shows its summary, so that a benchmark can time
// the start of the program up to that moment. Added only when MB_RENDERED_MARKER names a file.
document.addEventListener("DOMContentLoaded", () => {
  const root = document.getElementById("app");
  if (!root) return;
  const observer = new MutationObserver(() => {
    if (root.querySelector(".loading")) return;
    observer.disconnect();
    // The frame after the change is the one that shows it.
    requestAnimationFrame(() => window.webkit.messageHandlers.meterbloomRendered.postMessage("rendered"));
  });
  observer.observe(root, { childList: true, subtree: true });
});
