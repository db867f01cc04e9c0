const SIDEBAR_STORAGE_KEY = 'redadod-sidebar-collapsed';
// A phone's window: the sidebar starts collapsed and, opened, lies over the
// page (the same width as the narrow block of shell.css).
const NARROW_WINDOW_QUERY = '(max-width: 767.98px)';

function sidebarStartsCollapsed(stored, narrow) {
    return stored === 'true' || narrow === true;
}

(function () {
    let stored = null;
    try {
        stored = window.localStorage.getItem(SIDEBAR_STORAGE_KEY);
    } catch (e) {
        // No storage: no choice is known.
    }
    const narrow = !!window.matchMedia && window.matchMedia(NARROW_WINDOW_QUERY).matches;
    if (sidebarStartsCollapsed(stored, narrow)) document.body.classList.add('sidebar-collapsed');
})();
