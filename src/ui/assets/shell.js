// The shell's own behaviour: theme messages from a framing page, the sidebar
// toggle (and on a narrow window the panels over the page: the focus and the
// sidebar's closing; the sidebar set anew by a window crossing the
// breakpoint), the search button that sends no empty search, the focus given
// back by a closed window, the loading overlay, context switching and the
// active sidebar link. BASE_PATH is defined just before it;
// SIDEBAR_STORAGE_KEY, NARROW_WINDOW_QUERY, sidebarStartsCollapsed and
// storedSidebarChoice atop the body.

const CONTEXT_DISPLAY_NAMES = { larkmoor: 'Larkmoor', pembry: 'Pembry', coldane: 'Coldane' };

function contextDisplayName(key) {
    return Object.prototype.hasOwnProperty.call(CONTEXT_DISPLAY_NAMES, key)
        ? CONTEXT_DISPLAY_NAMES[key]
        : key;
}

function escapeRegExp(text) {
    return String(text).replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

// The same page in another context: what follows /c/{context} is kept, the
// query string is not.
function contextSwitchTarget(pathname, basePath, newContext) {
    const pattern = new RegExp('^' + escapeRegExp(basePath) + '/c/[^/]+(/.*)?$');
    const match = pattern.exec(pathname);
    return basePath + '/c/' + newContext + (match && match[1] ? match[1] : '');
}

function sidebarHrefMatches(path, href) {
    return path === href ||
        (href !== '/' && path.startsWith(href + '/')) ||
        path.startsWith(href + '?');
}

// Index of the link to highlight: the longest matching href, the first one
// in document order among equally long ones; -1 when none matches.
function activeSidebarLinkIndex(path, hrefs) {
    let best = -1;
    hrefs.forEach(function (href, index) {
        if (!href || href === '#' || !sidebarHrefMatches(path, href)) return;
        if (best < 0 || href.length > hrefs[best].length) best = index;
    });
    return best;
}

function switchContext(newContext) {
    document.getElementById('loadingText').textContent = 'Switching to';
    document.getElementById('loadingContextName').textContent = contextDisplayName(newContext);
    document.getElementById('contextLoadingOverlay').classList.add('show');
    setTimeout(function () {
        window.location.href = contextSwitchTarget(window.location.pathname, BASE_PATH, newContext);
    }, 100);
}

(function () {
    // Theme: the framing page sends CSS custom properties and a colour mode.
    window.addEventListener('message', function (event) {
        if (event.source !== window.parent) return;
        const data = event.data;
        if (!data || data.type !== 'zorv:theme') return;
        if (!data.vars || typeof data.vars !== 'object') return;
        const root = document.documentElement;
        Object.keys(data.vars).forEach(function (name) {
            if (name.startsWith('--')) root.style.setProperty(name, String(data.vars[name]));
        });
        if (data.mode) root.setAttribute('data-bs-theme', String(data.mode));
    });
    if (window.parent && window.parent !== window) {
        window.parent.postMessage({ type: 'zorv:theme-ready' }, '*');
    }

    // Sidebar toggle, remembered across pages.
    const toggle = document.getElementById('sidebarToggle');
    const sidebar = document.getElementById('sidebar');
    const narrow = window.matchMedia ? window.matchMedia(NARROW_WINDOW_QUERY) : null;
    const body = document.body;

    // On a narrow window the opened sidebar lies over the page (shell.css),
    // ☰ on top, or the chat panel below the top bar: the rest takes no focus.
    function sidebarOverPage() {
        return !!(sidebar && toggle && narrow && narrow.matches &&
            !body.classList.contains('sidebar-collapsed'));
    }
    function chatOverPage() {
        return !!(narrow && narrow.matches && document.querySelector('.chat-panel.open'));
    }
    let madeInert = [];
    function makeInert(element) {
        if (!element || element.inert) return;
        element.inert = true;
        madeInert.push(element);
    }
    function syncPanelsOverPage() {
        if (toggle) toggle.setAttribute('aria-expanded', String(!body.classList.contains('sidebar-collapsed')));
        madeInert.forEach(function (element) {
            element.inert = false;
        });
        madeInert = [];
        const focused = document.activeElement;
        if (sidebarOverPage()) {
            // All but the sidebar and ☰'s ancestors.
            for (let node = toggle; node !== body; node = node.parentElement) {
                Array.prototype.forEach.call(node.parentElement.children, function (sibling) {
                    if (sibling !== node && sibling !== sidebar) makeInert(sibling);
                });
            }
        } else if (chatOverPage()) {
            makeInert(sidebar);
            makeInert(document.querySelector('main.main-content'));
            // A window narrowed under the open chat panel: the focus the
            // covered page had goes to the panel, not to nothing.
            if (focused && focused !== body && focused.closest('[inert]')) {
                const text = document.querySelector('.chat-panel.open textarea');
                if (text) text.focus({ preventScroll: true });
            }
        }
    }
    document.addEventListener('zorv:panel', syncPanelsOverPage);
    function closeSidebarOverPage() {
        body.classList.add('sidebar-collapsed');
        syncPanelsOverPage();
    }

    // A window crossing the breakpoint sets the sidebar as a page loaded at
    // the new width starts, however it came to the old one: narrowing folds
    // it rather than laying it over the page and taking the focus, widening
    // unfolds it unless the person folded it. Not a choice to remember; the
    // person's is the toggle's last on this page (even without storage),
    // else the stored one.
    let choice = null;
    function onWidthChange() {
        const chosen = choice || storedSidebarChoice();
        body.classList.toggle('sidebar-collapsed', sidebarStartsCollapsed(chosen, narrow.matches));
        syncPanelsOverPage();
    }
    if (narrow && narrow.addEventListener) narrow.addEventListener('change', onWidthChange);

    if (toggle) {
        toggle.setAttribute('aria-controls', 'sidebar');
        toggle.addEventListener('click', function () {
            const collapsed = body.classList.toggle('sidebar-collapsed');
            choice = collapsed ? 'true' : 'false';
            try {
                window.localStorage.setItem(SIDEBAR_STORAGE_KEY, choice);
            } catch (e) {
                // Not remembered; the toggle itself still works.
            }
            syncPanelsOverPage();
            if (sidebarOverPage()) {
                const first = sidebar.querySelector('a[href]');
                if (first) first.focus();
            }
        });
        syncPanelsOverPage();
    }

    // It takes the focus, keeps it between its links and ☰ both ways round,
    // and closes by ☰, a tap on a link or outside it, and Escape (focus back
    // on ☰); not a choice to remember.
    document.addEventListener('click', function (event) {
        if (!sidebarOverPage()) return;
        const target = event.target;
        if (toggle.contains(target)) return;
        if (sidebar.contains(target)) {
            // A section's heading opens or closes the section, not the sidebar.
            const link = target.closest('a');
            if (!link || link.classList.contains('nav-section-toggle')) return;
        }
        closeSidebarOverPage();
    });
    document.addEventListener('keydown', function (event) {
        if (!sidebarOverPage() || event.defaultPrevented) return;
        if (event.key === 'Escape') {
            // The top-most panel: the chat panel below waits for the next one.
            event.preventDefault();
            closeSidebarOverPage();
            toggle.focus();
            return;
        }
        if (event.key !== 'Tab') return;
        // ☰ comes after the sidebar's last link, and its first link after ☰.
        const first = sidebar.querySelector('a[href]');
        const active = document.activeElement;
        const inside = active === toggle || sidebar.contains(active);
        let next = null;
        if (event.shiftKey && (active === first || !inside)) next = toggle;
        if (!event.shiftKey && (active === toggle || !inside)) next = first;
        if (!next) return;
        event.preventDefault();
        next.focus();
    });

    // The search button (also pressed by Enter in the box) sends no empty
    // search. On a narrow window, where the focused box and its button lie
    // over the other controls, it gives the bar back as it was instead (a
    // tap where Logout was does no more); elsewhere the box takes the focus.
    const search = document.querySelector('.topbar-search');
    const searchButton = search && search.querySelector('button[type="submit"]');
    if (searchButton) {
        searchButton.addEventListener('click', function (event) {
            const box = search.elements.q;
            if (box.value.trim() !== '') return;
            event.preventDefault();
            if (narrow && narrow.matches) {
                if (search.contains(document.activeElement)) document.activeElement.blur();
            } else {
                box.focus();
            }
        });
    }

    // A window (a Bootstrap modal) gives the focus back, once closed, to the
    // control that opened it: the one it names (show(opener)), or else the
    // one that had the focus.
    document.addEventListener('show.bs.modal', function (event) {
        const opener = event.relatedTarget || document.activeElement;
        if (!opener || opener === document.body) return;
        event.target.addEventListener('hidden.bs.modal', function () {
            if (opener.isConnected) opener.focus();
        }, { once: true });
    });

    // Loading overlay: hidden once the page has loaded.
    const overlay = document.getElementById('contextLoadingOverlay');
    function hideOverlay() {
        if (overlay) overlay.classList.remove('show');
    }
    if (document.readyState === 'complete') {
        hideOverlay();
    } else {
        window.addEventListener('load', function () {
            setTimeout(hideOverlay, 100);
        });
    }

    // Active sidebar link, and its section expanded.
    const links = Array.prototype.slice.call(document.querySelectorAll('#sidebar .nav-link'));
    const hrefs = links.map(function (link) {
        return link.getAttribute('href');
    });
    const index = activeSidebarLinkIndex(window.location.pathname, hrefs);
    if (index >= 0) {
        const link = links[index];
        link.classList.add('active');
        const section = link.closest('.collapse');
        if (section) section.classList.add('show');
    }
})();
