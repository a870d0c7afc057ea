// Runs before the application. Mac web engines older than Safari 16.4 cannot
// draw the application's style sheets, so they get a readable message instead.
(function () {
  var agent = navigator.userAgent || '';
  if (agent.indexOf('Mac') === -1) return;
  if (typeof window.structuredClone === 'function' && typeof Array.prototype.at === 'function') return;

  var root = document.getElementById('root');
  if (root && root.parentNode) root.parentNode.removeChild(root);

  var style = document.createElement('style');
  style.textContent =
    'html,body{margin:0;height:100%;background:#f5f4f1;color:#1f1e1c}' +
    '.cv-engine{display:flex;align-items:center;justify-content:center;min-height:100%;box-sizing:border-box;padding:48px;' +
    'font-family:-apple-system,system-ui,sans-serif;font-size:16px;line-height:1.5}' +
    '.cv-engine div{max-width:440px}' +
    '.cv-engine h1{font-size:22px;line-height:1.3;font-weight:600;margin:0 0 12px}' +
    '.cv-engine p{margin:0 0 12px}' +
    '.cv-engine .note{font-size:14px;opacity:.7}' +
    '@media (prefers-color-scheme: dark){html,body{background:#1c1b1a;color:#ecebe8}}';
  document.head.appendChild(style);

  var main = document.createElement('main');
  main.className = 'cv-engine';
  var box = document.createElement('div');
  var texts = [
    ['h1', '', 'Corvane needs a Safari update'],
    ['p', '', 'Corvane cannot display its screens because this Mac\u2019s Safari version is too old.'],
    ['p', '', 'Install Safari 16.4 or later through Software Update in System Settings or System Preferences. If your school manages this Mac, ask IT to install the update.'],
    ['p', 'note', 'To check your Safari version, open Safari and choose Safari > About Safari.']
  ];
  for (var i = 0; i < texts.length; i++) {
    var element = document.createElement(texts[i][0]);
    if (texts[i][1]) element.className = texts[i][1];
    element.textContent = texts[i][2];
    box.appendChild(element);
  }
  main.appendChild(box);
  document.body.appendChild(main);
})();
