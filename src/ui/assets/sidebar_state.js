const SIDEBAR_STORAGE_KEY = 'redadod-sidebar-collapsed';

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
    const narrow = !!window.matchMedia && window.matchMedia('(max-width: 767.98px)').matches;
    if (sidebarStartsCollapsed(stored, narrow)) document.body.classList.add('sidebar-collapsed');
})();
