// Counts every "inference-log" event; window.listening once the subscription is in place.
window.count = 0;
window.listening = false;
window.vellumoShell.listen('inference-log', () => { window.count += 1; }).then(() => {
  window.listening = true;
});
