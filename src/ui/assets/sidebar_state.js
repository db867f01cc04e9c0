const SIDEBAR_STORAGE_KEY = 'redadod-sidebar-collapsed';
// A phone's window: the sidebar starts collapsed and, opened, lies over the
// page (the same width as the narrow block of shell.css).
const NARROW_WINDOW_QUERY = '(max-width: 767.98px)';

function sidebarStartsCollapsed(stored, narrow) {
    return stored === 'true' || narrow === true;
}

// The toggle's last choice as stored: 'true', 'false', or null.
function storedSidebarChoice() {
    try {
        return window.localStorage.getItem(SIDEBAR_STORAGE_KEY);
    } catch (e) {
        return null; // No storage: no choice is known.
    }
}

(function () {
    const narrow = !!window.matchMedia && window.matchMedia(NARROW_WINDOW_QUERY).matches;
    if (sidebarStartsCollapsed(storedSidebarChoice(), narrow)) document.body.classList.add('sidebar-collapsed');
})();
