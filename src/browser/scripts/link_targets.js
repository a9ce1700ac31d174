// Takes link targets out of the links so the window shows no address when the
// pointer rests on one; clicks still navigate (and so meet the navigation policy).
// Runs in its own script world: the page cannot replace what it calls.
(function () {
  function follow(link, event) {
    // Decided once every handler has seen the click: a page that handled it
    // itself (a client-side router) has prevented its default.
    setTimeout(function () {
      var target = link.getAttribute('data-href');
      if (!event.defaultPrevented && target) {
        window.location.href = target;
      }
    }, 0);
  }

  function rewriteLinks() {
    document.querySelectorAll('a').forEach(function (link) {
      var href = link.getAttribute('href');
      if (!href) {
        return;
      }
      link.setAttribute('data-href', href);
      link.removeAttribute('href');
      link.addEventListener('click', function (event) {
        follow(link, event);
      });
      link.style.cursor = 'pointer';
      // Without its target a link is no longer one for the keyboard and
      // screen readers: give back what the target gave it.
      if (!link.hasAttribute('tabindex')) {
        link.setAttribute('tabindex', '0');
      }
      if (!link.hasAttribute('role')) {
        link.setAttribute('role', 'link');
      }
      link.addEventListener('keydown', function (event) {
        if (event.key === 'Enter' && !event.defaultPrevented && !event.altKey && !event.ctrlKey &&
            !event.metaKey && !event.shiftKey) {
          event.preventDefault();
          link.click();
        }
      });
    });
  }
  document.addEventListener('DOMContentLoaded', rewriteLinks);
  // Injected after the load finished: the event has normally passed already.
  if (document.readyState !== 'loading') {
    rewriteLinks();
  }
})();
