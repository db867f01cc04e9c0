// Source editor: opens a file under the data directory in a full-screen
// CodeMirror editor with a markdown preview, and saves it back.
(function () {
    let editor = null;
    let currentFile = '';
    let currentLine = 1;
    // True only while the editor holds the text of `currentFile`: saving
    // before a load succeeded would overwrite the file with the wrong text.
    let loaded = false;
    let statusTimer = null;
    // Counts openings, so the answer for an earlier file cannot land in the
    // editor after another file was opened.
    let openings = 0;

    function byId(id) {
        return document.getElementById(id);
    }

    function escapeHtml(text) {
        return String(text)
            .replace(/&/g, '&amp;')
            .replace(/</g, '&lt;')
            .replace(/>/g, '&gt;')
            .replace(/"/g, '&quot;')
            .replace(/'/g, '&#x27;');
    }

    function setStatus(text, color) {
        clearTimeout(statusTimer);
        const status = byId('editStatus');
        status.textContent = text;
        status.style.color = color || '';
    }

    function setLoaded(value) {
        loaded = value;
        byId('editSaveBtn').disabled = !value;
    }

    // The file's markdown as HTML, sanitised: the file is user content and
    // must not run script in the page. Without both libraries, plain text.
    function renderPreview() {
        const preview = byId('editPreview');
        const text = editor ? editor.getValue() : '';
        if (typeof marked !== 'undefined' && typeof DOMPurify !== 'undefined') {
            preview.innerHTML = DOMPurify.sanitize(marked.parse(text));
        } else {
            preview.innerHTML = '<pre style="white-space: pre-wrap;">' + escapeHtml(text) + '</pre>';
        }
    }

    async function save() {
        if (!loaded) return;
        setStatus('Saving...');
        try {
            const response = await fetch(BASE_PATH + '/api/edit/save', {
                method: 'POST',
                headers: { 'Content-Type': 'application/json' },
                body: JSON.stringify({ file: currentFile, content: editor.getValue() }),
            });
            if (response.ok) {
                setStatus('Saved', 'var(--bs-form-valid-color)');
                statusTimer = setTimeout(function () {
                    setStatus('');
                }, 3000);
            } else {
                setStatus(await response.text(), 'var(--bs-form-invalid-color)');
            }
        } catch (err) {
            setStatus('Save failed: ' + err.message, 'var(--bs-form-invalid-color)');
        }
    }

    function ensureEditor() {
        if (editor) return;
        editor = CodeMirror.fromTextArea(byId('editCodeMirror'), {
            mode: 'markdown',
            theme: 'dracula',
            lineNumbers: true,
            lineWrapping: true,
            screenReaderLabel: 'Source editor',
            tabSize: 2,
            indentUnit: 2,
            indentWithTabs: false,
            extraKeys: {
                'Ctrl-S': save,
                'Cmd-S': save,
                Tab: function (cm) {
                    cm.execCommand('insertSoftTab');
                },
            },
        });
        editor.getWrapperElement().style.fontSize = '14px';
        editor.on('change', function (cm, change) {
            renderPreview();
            if (change.origin !== 'setValue') setStatus('Modified');
        });
    }

    async function openSourceEditor(file, line) {
        const opening = ++openings;
        currentFile = String(file);
        const number = Number(line);
        currentLine = number >= 1 ? Math.floor(number) : 1;
        setLoaded(false);
        byId('editModalLabel').textContent = currentFile.split('/').pop();
        byId('editLineInfo').textContent = 'Line ' + currentLine;
        byId('editVscodeLink').setAttribute('href', 'vscode://file/' + currentFile + ':' + currentLine);
        setStatus('Loading...');
        byId('editPreview').innerHTML = '';
        bootstrap.Modal.getOrCreateInstance(byId('editModal')).show();

        try {
            const response = await fetch(
                BASE_PATH + '/api/edit?file=' + encodeURIComponent(currentFile) + '&line=' + currentLine);
            const data = await response.json();
            if (opening !== openings) return;
            if (data.error) {
                setStatus(String(data.error), 'var(--bs-form-invalid-color)');
                return;
            }
            setStatus('');
            ensureEditor();
            editor.setValue(typeof data.content === 'string' ? data.content : '');
            editor.clearHistory();
            if (currentLine > 1) {
                const position = { line: currentLine - 1, ch: 0 };
                editor.setCursor(position);
                editor.scrollIntoView(position, 200);
            }
            editor.refresh();
            editor.focus();
            renderPreview();
            setLoaded(true);
        } catch (err) {
            if (opening !== openings) return;
            setStatus('Failed to load: ' + err.message, 'var(--bs-form-invalid-color)');
        }
    }

    window.openSourceEditor = openSourceEditor;

    const modal = byId('editModal');
    if (modal) {
        byId('editSaveBtn').addEventListener('click', save);
        modal.addEventListener('shown.bs.modal', function () {
            if (editor) {
                editor.refresh();
                editor.focus();
            }
        });
    }
})();
