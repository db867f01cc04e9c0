// Connection status dot: polls the health endpoint and explains itself in a
// popover. Runs after the shell script, so BASE_PATH is defined.
(function () {
    const dot = document.getElementById('status-dot');
    if (!dot) return;

    const state = { last: '', uiOk: false, uiDetail: null, backend: null };
    // Bootstrap's green and red for text, lighter in dark mode: 4.5:1 on the
    // popover in either.
    const OK_COLOUR = 'var(--bs-form-valid-color)';
    const FAULT_COLOUR = 'var(--bs-form-invalid-color)';
    let popover = null;

    function row(label, ok, detail) {
        const tr = document.createElement('tr');
        const name = document.createElement('td');
        name.textContent = label;
        const value = document.createElement('td');
        value.textContent = (ok ? '\u2713 ' : '\u2717 ') + detail;
        value.style.color = ok ? OK_COLOUR : FAULT_COLOUR;
        tr.append(name, value);
        return tr;
    }

    function popoverBody() {
        const body = document.createElement('div');
        const connected = !dot.classList.contains('disconnected');
        const heading = document.createElement('div');
        heading.className = 'fw-bold mb-1';
        heading.textContent = connected ? 'Connected' : 'Disconnected';
        heading.style.color = connected ? OK_COLOUR : FAULT_COLOUR;
        body.append(heading);

        const table = document.createElement('table');
        table.className = 'table table-sm mb-1';
        const rows = document.createElement('tbody');
        if (state.uiDetail !== null) rows.append(row('UI Server', state.uiOk, state.uiDetail));
        if (state.backend !== null) rows.append(row('Backend', true, state.backend));
        table.append(rows);
        body.append(table);

        const last = document.createElement('div');
        last.className = 'small text-muted';
        last.textContent = 'Last: ' + state.last;
        body.append(last);

        const recheck = document.createElement('button');
        recheck.type = 'button';
        recheck.className = 'btn btn-sm btn-outline-secondary mt-1';
        recheck.textContent = '\u21ba Recheck';
        recheck.addEventListener('click', poll);
        body.append(recheck);
        return body;
    }

    function refreshPopover() {
        const tip = popover && popover.tip;
        if (tip && tip.isConnected) popover.setContent({ '.popover-body': popoverBody() });
    }

    async function poll() {
        state.last = new Date().toLocaleTimeString();
        try {
            const response = await fetch(BASE_PATH + '/health', { cache: 'no-store' });
            if (!response.ok) throw new Error('HTTP ' + response.status);
            let answer = {};
            try {
                answer = await response.json();
            } catch (e) {
                answer = {};
            }
            if (!answer || typeof answer !== 'object') answer = {};
            const service = answer.service !== undefined ? String(answer.service) : 'zorv_biz';
            state.uiOk = true;
            state.uiDetail = service + (answer.version !== undefined ? ' v' + answer.version : '');
            state.backend = 'responding';
            dot.classList.remove('disconnected');
        } catch (err) {
            state.uiOk = false;
            state.uiDetail = err && err.message ? err.message : String(err);
            dot.classList.add('disconnected');
        }
        refreshPopover();
    }

    let attempts = 0;
    function setUpPopover() {
        if (typeof bootstrap === 'undefined' || !bootstrap.Popover) {
            attempts += 1;
            if (attempts <= 20) setTimeout(setUpPopover, 250);
            return;
        }
        popover = new bootstrap.Popover(dot, {
            trigger: 'manual',
            placement: 'bottom',
            title: 'Connection Status',
            html: true,
            content: popoverBody,
        });
        dot.addEventListener('click', function (event) {
            event.stopPropagation();
            popover.toggle();
        });
        document.addEventListener('click', function (event) {
            const tip = popover.tip;
            if (tip && tip.contains(event.target)) return;
            popover.hide();
        });
    }

    setUpPopover();
    poll();
    setInterval(poll, 5000);
})();
