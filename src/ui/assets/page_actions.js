// What the controls of a page's own markup do. The page policy runs no
// script written into a page's markup (no onclick, no inline script of the
// body), so a control names its action in data attributes and this script
// acts on it:
//  - a tenant switcher entry, data-switch-context="{key}": switchContext;
//  - a Links button, data-open-link-selector with data-context,
//    data-entity-type and data-entity-id: openLinkSelector for that record;
//  - an "Edit in Browser" button, data-open-source-editor with data-file and
//    data-line: openSourceEditor on that file;
//  - a form with data-collect-checkboxes="{name}" and
//    data-collect-into="{id}": as it is sent, the values of its ticked
//    boxes of that name, joined with ",", go into the hidden input {id}.
(function () {
    const ACTIONS = '[data-switch-context], [data-open-link-selector], [data-open-source-editor]';

    document.addEventListener('click', function (event) {
        const target = event.target instanceof Element ? event.target.closest(ACTIONS) : null;
        if (!target) return;
        event.preventDefault();
        const data = target.dataset;
        if (target.hasAttribute('data-switch-context')) {
            switchContext(data.switchContext);
        } else if (target.hasAttribute('data-open-link-selector')) {
            openLinkSelector(data.context || '', data.entityType || '', data.entityId || '');
        } else {
            openSourceEditor(data.file || '', data.line || '1');
        }
    });

    document.addEventListener(
        'submit',
        function (event) {
            const form = event.target;
            if (!(form instanceof HTMLFormElement) || !form.hasAttribute('data-collect-checkboxes')) return;
            const name = form.getAttribute('data-collect-checkboxes');
            const into = document.getElementById(form.getAttribute('data-collect-into') || '');
            if (!into) return;
            const ticked = Array.from(form.querySelectorAll('input[type="checkbox"]:checked')).filter(
                function (box) {
                    return box.name === name;
                });
            into.value = ticked
                .map(function (box) {
                    return box.value;
                })
                .join(',');
        },
        true);
})();
