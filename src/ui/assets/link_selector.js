// Link selector: shows the records of other types that a record can link to,
// one column per type, and saves the ticked ones.
//
// The read endpoint answers the link targets as lists of [sid, name] pairs
// under their plural type words, in column order ({"persons": [["a1b2",
// "Ada"]], "companies": [], ...}); it names no current links, so every
// opening starts with nothing ticked. The save endpoint takes the record's
// type and id besides the links, and answers an "error" when it refuses.

// The columns of a read answer: its plural words, in order, and for each the
// targets as { id, name, description } (the answer carries no descriptions).
function linkTargetsOf(answer) {
    const types = [];
    const targets = {};
    Object.keys(answer && typeof answer === 'object' ? answer : {}).forEach(function (type) {
        const entries = answer[type];
        if (!Array.isArray(entries)) return;
        types.push(type);
        targets[type] = entries.filter(Array.isArray).map(function (entry) {
            const name = entry[1] === undefined || entry[1] === null ? '' : String(entry[1]);
            return { id: String(entry[0]), name: name, description: '' };
        });
    });
    return { types: types, targets: targets };
}

// Lower case, without whitespace, "-", "_" and ".", so that "Acme-Corp"
// and "acme corp" compare equal.
function linkSearchText(text) {
    return String(text === undefined || text === null ? '' : text)
        .toLowerCase()
        .replace(/[\s\-_.]/g, '');
}

// A query matches a text that contains it, or that holds its characters in
// the same order with others between them.
function linkFilterMatches(query, text) {
    const q = linkSearchText(query);
    const t = linkSearchText(text);
    if (q === '' || t.includes(q)) return true;
    let from = 0;
    for (const ch of q) {
        const found = t.indexOf(ch, from);
        if (found < 0) return false;
        from = found + ch.length;
    }
    return true;
}

// Item names are cut at 12 characters; the tooltip carries the whole name.
function linkItemLabel(name) {
    const chars = Array.from(String(name));
    return chars.length > 12 ? chars.slice(0, 12).join('') + '...' : chars.join('');
}

function linkItemTooltip(name, description) {
    return description ? name + ': ' + description : String(name);
}

(function () {
    const state = { context: '', type: '', id: '', selections: {}, targets: {} };
    // Counts openings, so a late answer for an earlier record is dropped.
    let openings = 0;

    function byId(id) {
        return document.getElementById(id);
    }

    function linksUrl() {
        return BASE_PATH + '/api/links/' + encodeURIComponent(state.context) + '/' +
            encodeURIComponent(state.type) + '/' + encodeURIComponent(state.id);
    }

    function setStatus(text, color) {
        const status = byId('linkSelectorStatus');
        status.textContent = text;
        status.style.color = color || '';
    }

    function resetSaveButton() {
        const button = byId('linkSelectorSave');
        button.disabled = false;
        button.textContent = 'Save Links';
    }

    function showLoading() {
        const loading = byId('linkSelectorLoading');
        loading.replaceChildren();
        const spinner = document.createElement('div');
        spinner.className = 'spinner-border';
        spinner.setAttribute('role', 'status');
        const text = document.createElement('div');
        text.className = 'mt-2';
        text.textContent = 'Loading link targets...';
        loading.append(spinner, text);
        loading.style.display = '';
    }

    function showLoadError(message) {
        const loading = byId('linkSelectorLoading');
        const error = document.createElement('div');
        error.style.color = 'var(--bs-form-invalid-color)';
        error.textContent = message;
        loading.replaceChildren(error);
        loading.style.display = '';
    }

    function selectedIds(type) {
        if (!Array.isArray(state.selections[type])) state.selections[type] = [];
        return state.selections[type];
    }

    function byName(a, b) {
        return String(a.name || '').localeCompare(String(b.name || ''));
    }

    function buildItem(type, target, badge) {
        const item = document.createElement('div');
        item.className = 'link-item';
        const name = String(target.name === undefined || target.name === null ? '' : target.name);
        const description = target.description ? String(target.description) : '';
        item.title = linkItemTooltip(name, description);
        item.dataset.name = name;
        item.dataset.description = description;

        const checkbox = document.createElement('input');
        checkbox.type = 'checkbox';
        checkbox.className = 'form-check-input mt-0';
        // The name shown beside it may be cut short; the box is named in full.
        checkbox.setAttribute('aria-label', name || String(target.id));
        checkbox.checked = selectedIds(type).includes(target.id);
        item.classList.toggle('selected', checkbox.checked);

        const label = document.createElement('span');
        label.className = 'link-item-name';
        label.textContent = linkItemLabel(name);
        item.append(checkbox, label);

        item.addEventListener('click', function (event) {
            if (event.target === checkbox) return;
            checkbox.checked = !checkbox.checked;
            checkbox.dispatchEvent(new Event('change'));
        });
        checkbox.addEventListener('change', function () {
            const ids = selectedIds(type);
            const at = ids.indexOf(target.id);
            if (checkbox.checked && at < 0) ids.push(target.id);
            if (!checkbox.checked && at >= 0) ids.splice(at, 1);
            item.classList.toggle('selected', checkbox.checked);
            badge.textContent = String(ids.length);
        });
        return item;
    }

    function buildColumn(type, targets) {
        const column = document.createElement('div');
        column.className = 'link-column';

        const header = document.createElement('div');
        header.className = 'link-column-header';
        const title = document.createElement('span');
        title.textContent = type.charAt(0).toUpperCase() + type.slice(1);
        const badge = document.createElement('span');
        badge.className = 'badge bg-primary';
        badge.textContent = String(selectedIds(type).length);
        header.append(title, badge);

        const filter = document.createElement('input');
        filter.type = 'text';
        filter.className = 'form-control form-control-sm m-2 w-auto';
        filter.placeholder = 'Filter...';

        const body = document.createElement('div');
        body.className = 'link-column-body';
        const ids = selectedIds(type);
        const selected = targets.filter(function (t) {
            return ids.includes(t.id);
        }).sort(byName);
        const available = targets.filter(function (t) {
            return !ids.includes(t.id);
        }).sort(byName);
        [['Selected', selected], ['Available', available]].forEach(function (group) {
            if (group[1].length === 0) return;
            const heading = document.createElement('div');
            heading.className = 'link-group-heading';
            heading.textContent = group[0];
            body.append(heading);
            group[1].forEach(function (target) {
                body.append(buildItem(type, target, badge));
            });
        });

        filter.addEventListener('input', function () {
            body.querySelectorAll('.link-item').forEach(function (item) {
                const match = linkFilterMatches(filter.value, item.dataset.name) ||
                    linkFilterMatches(filter.value, item.dataset.description);
                item.style.display = match ? '' : 'none';
            });
        });

        column.append(header, filter, body);
        return column;
    }

    function buildColumns(linkableTypes) {
        const columns = byId('linkSelectorColumns');
        columns.replaceChildren();
        (Array.isArray(linkableTypes) ? linkableTypes : []).forEach(function (type) {
            const targets = state.targets[type];
            if (!Array.isArray(targets) || targets.length === 0) return;
            columns.append(buildColumn(String(type), targets));
        });
    }

    async function openLinkSelector(context, entityType, entityId) {
        const opening = ++openings;
        state.context = String(context);
        state.type = String(entityType);
        state.id = String(entityId);
        state.selections = {};
        state.targets = {};
        byId('linkEntityName').textContent = 'Loading...';
        showLoading();
        byId('linkSelectorColumns').style.display = 'none';
        setStatus('');
        // Saving before the current links arrived would erase them.
        byId('linkSelectorSave').disabled = true;
        bootstrap.Modal.getOrCreateInstance(byId('linkSelectorModal')).show();

        try {
            const response = await fetch(linksUrl());
            let data = {};
            try {
                data = await response.json();
            } catch (e) {
                if (response.ok) throw e;
            }
            if (opening !== openings) return;
            if (!response.ok) throw new Error((data && data.error) || 'Failed to load links');
            // The answer names no record: its id stands for it.
            byId('linkEntityName').textContent = state.id + ' (' + state.type + ')';
            const columns = linkTargetsOf(data);
            state.targets = columns.targets;
            buildColumns(columns.types);
            byId('linkSelectorLoading').style.display = 'none';
            byId('linkSelectorColumns').style.display = '';
            byId('linkSelectorSave').disabled = false;
        } catch (err) {
            if (opening !== openings) return;
            showLoadError(err && err.message ? err.message : String(err));
        }
    }

    async function saveLinks() {
        const button = byId('linkSelectorSave');
        button.disabled = true;
        button.textContent = 'Saving...';
        setStatus('');
        try {
            const response = await fetch(linksUrl(), {
                method: 'POST',
                headers: { 'Content-Type': 'application/json' },
                body: JSON.stringify({
                    entity_type: state.type,
                    entity_id: state.id,
                    links: state.selections,
                }),
            });
            if (!response.ok) {
                let data = {};
                try {
                    data = await response.json();
                } catch (e) {
                    data = {};
                }
                throw new Error((data && data.error) || 'Failed to save');
            }
            setStatus('Saved!', 'green');
            setTimeout(function () {
                bootstrap.Modal.getOrCreateInstance(byId('linkSelectorModal')).hide();
                window.location.reload();
            }, 500);
        } catch (err) {
            setStatus(err && err.message ? err.message : String(err), 'var(--bs-form-invalid-color)');
            resetSaveButton();
        }
    }

    window.openLinkSelector = openLinkSelector;

    const modal = byId('linkSelectorModal');
    if (modal) {
        byId('linkSelectorSave').addEventListener('click', saveLinks);
        modal.addEventListener('hidden.bs.modal', function () {
            resetSaveButton();
            setStatus('');
        });
    }
})();
