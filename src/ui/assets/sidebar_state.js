// The sidebar's first state, set on the body before the sidebar is drawn, so
// that a page never shows one state and then switches (or slides) to the
// other. Collapsed when the person collapsed it (local storage keeps the
// toggle's last choice), and on a window narrower than Bootstrap's medium
// breakpoint, where the expanded sidebar would leave the content too narrow
// for a form; there a stored "expanded" waits for a wider window, and a tap
// on the toggle opens the sidebar for the page at hand.

const SIDEBAR_STORAGE_KEY = 'redadod-sidebar-collapsed';
const SIDEBAR_NARROW_QUERY = '(max-width: 767.98px)';

function sidebarStartsCollapsed(stored, narrow) {
    return stored === 'true' || narrow === true;
}

(function () {
    let stored = null;
    try {
        stored = window.localStorage.getItem(SIDEBAR_STORAGE_KEY);
    } catch (e) {
        // Storage may be unavailable (privacy settings): no choice is known.
    }
    const narrow = typeof window.matchMedia === 'function' &&
        window.matchMedia(SIDEBAR_NARROW_QUERY).matches;
    if (sidebarStartsCollapsed(stored, narrow)) document.body.classList.add('sidebar-collapsed');
})();
