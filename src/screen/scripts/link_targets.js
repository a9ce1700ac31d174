// Takes link targets out of the links so the window shows no address when the
// pointer rests on one; clicks still navigate (and so meet the navigation policy).
(function () {
  function rewriteLinks() {
    document.querySelectorAll('a').forEach(function (link) {
      var href = link.getAttribute('href');
      if (!href) {
        return;
      }
      link.setAttribute('data-href', href);
      link.removeAttribute('href');
      link.addEventListener('click', function (event) {
        event.preventDefault();
        var target = link.getAttribute('data-href');
        if (target) {
          window.location.href = target;
        }
      });
      link.style.cursor = 'pointer';
    });
  }
  document.addEventListener('DOMContentLoaded', rewriteLinks);
  // Injected after the load finished: the event has normally passed already.
  if (document.readyState !== 'loading') {
    rewriteLinks();
  }
})();
