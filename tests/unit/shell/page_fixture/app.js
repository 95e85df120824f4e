// Records what the content security policy refuses, from before the body's elements load.
window.violations = [];
document.addEventListener('securitypolicyviolation', (event) => {
  window.violations.push(`${event.violatedDirective} ${event.blockedURI}`);
});
// What the page's first script sees of the shell, and a call made before the channel is ready.
window.shellSeenByPage = typeof window.vellumoShell;
window.earlyVersion = window.vellumoShell ? window.vellumoShell.invoke('get_app_version', {}) : null;
