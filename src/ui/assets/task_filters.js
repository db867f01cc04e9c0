// The task list's filters: status, priority, project and a text search,
// applied in the page to the rows the server drew. Each row carries its
// status, priority and project in data attributes; the search runs over the
// row's visible text (badge labels and project name included). The count
// line switches to "Showing {visible} of {all} tasks" at the first change.
// The shell carries this script on every page; it acts on the task list only.
(function () {
    if (!document.getElementById('taskFilters')) return;
    const rows = Array.from(document.querySelectorAll('#tasksTable tbody tr'));
    const count = document.getElementById('taskCount');
    const status = document.getElementById('filterStatus');
    const priority = document.getElementById('filterPriority');
    const project = document.getElementById('filterProject');
    const search = document.getElementById('filterSearch');

    function applyFilters() {
        const wantedStatus = status.value.toLowerCase();
        const wantedPriority = priority.value.toLowerCase();
        const wantedProject = project.value;
        const text = search.value.toLowerCase();
        let visible = 0;
        for (const row of rows) {
            const matches =
                (!wantedStatus || (row.getAttribute('data-status') || '') === wantedStatus) &&
                (!wantedPriority || (row.getAttribute('data-priority') || '') === wantedPriority) &&
                (!wantedProject || (row.getAttribute('data-project') || '') === wantedProject) &&
                (!text || row.textContent.toLowerCase().includes(text));
            row.style.display = matches ? '' : 'none';
            if (matches) visible += 1;
        }
        count.textContent = `Showing ${visible} of ${rows.length} tasks`;
    }

    status.addEventListener('change', applyFilters);
    priority.addEventListener('change', applyFilters);
    project.addEventListener('change', applyFilters);
    search.addEventListener('input', applyFilters);
})();
