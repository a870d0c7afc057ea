// Registers the worker whose only job is to remove any worker and cache left
// by an earlier web deployment.
if ('serviceWorker' in navigator) {
  window.addEventListener('load', function () {
    navigator.serviceWorker.register('/sw.js', { scope: '/' }).catch(function () {});
  });
}
