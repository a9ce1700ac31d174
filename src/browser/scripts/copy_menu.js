// Replaces the page's context menu with a single "Copy" item for selected text.
// A page that draws its own menu has cancelled the event by the time it bubbles
// up to the window, and keeps its menu alone. In a text field the event goes on
// to the engine, whose request opens the window's editing menu.
(function () {
  window.addEventListener('contextmenu', function (event) {
    if (event.defaultPrevented) {
      return;
    }
    var target = event.target;
    if (target instanceof Element && (target.isContentEditable || target.closest('input, textarea'))) {
      return;
    }
    event.preventDefault();
    var selected = window.getSelection().toString();
    if (!selected) {
      return;
    }
    var previous = document.getElementById('custom-context-menu');
    if (previous) {
      previous.remove();
    }
    var menu = document.createElement('div');
    menu.id = 'custom-context-menu';
    menu.style.position = 'fixed';
    menu.style.top = event.clientY + 'px';
    menu.style.left = event.clientX + 'px';
    menu.style.backgroundColor = '#fff';
    menu.style.border = '1px solid #ccc';
    menu.style.padding = '5px';
    menu.style.boxShadow = '0 2px 10px rgba(0,0,0,0.2)';
    menu.style.zIndex = '10000';
    menu.style.cursor = 'pointer';

    var copy = document.createElement('div');
    copy.innerText = 'Copy';
    copy.style.padding = '5px';
    copy.style.cursor = 'pointer';
    copy.addEventListener('click', function () {
      var buffer = document.createElement('textarea');
      buffer.value = selected;
      document.body.appendChild(buffer);
      buffer.select();
      document.execCommand('copy');
      buffer.remove();
      menu.remove();
    });
    menu.appendChild(copy);
    document.body.appendChild(menu);

    document.addEventListener('click', function dismiss() {
      menu.remove();
      document.removeEventListener('click', dismiss);
    });
  });
})();
