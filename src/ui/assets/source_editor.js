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

    // The preview keeps markdown's own elements and the attributes they
    // need, nothing else: no style (element or attribute), class, id or data
    // attribute (Bootstrap's classes and the page's own data actions could
    // move, cover or drive the page), no form or control, no frame. Links
    // lead only to web addresses and mail; images load only from this site
    // or a data: URL, so reading a file tells no other host that it was read.
    const PREVIEW_TAGS = [
        'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'p', 'br', 'hr', 'blockquote', 'pre', 'code',
        'ul', 'ol', 'li', 'em', 'strong', 'b', 'i', 'del', 's', 'a', 'img',
        'table', 'thead', 'tbody', 'tr', 'th', 'td',
    ];
    const PREVIEW_ATTRIBUTES = ['href', 'src', 'alt', 'title', 'align', 'start'];
    const previewPurifier = typeof DOMPurify !== 'undefined' ? DOMPurify(window) : null;

    function parsedUrl(text) {
        try {
            return new URL(text, window.location.href);
        } catch (e) {
            return null;
        }
    }

    if (previewPurifier) {
        previewPurifier.addHook('afterSanitizeAttributes', function (node) {
            if (node.nodeType !== Node.ELEMENT_NODE) return;
            if (node.hasAttribute('href')) {
                const url = parsedUrl(node.getAttribute('href'));
                if (!url || !['http:', 'https:', 'mailto:'].includes(url.protocol)) node.removeAttribute('href');
            }
            if (node.hasAttribute('src')) {
                const url = parsedUrl(node.getAttribute('src'));
                const ours = url && (url.protocol === 'data:' || url.origin === window.location.origin);
                if (!ours || node.nodeName !== 'IMG') node.removeAttribute('src');
            }
        });
    }

    function sanitizedPreview(html) {
        return previewPurifier.sanitize(html, {
            ALLOWED_TAGS: PREVIEW_TAGS,
            ALLOWED_ATTR: PREVIEW_ATTRIBUTES,
            ALLOW_DATA_ATTR: false,
            ALLOW_ARIA_ATTR: false,
        });
    }

    // The file's markdown as HTML, sanitised: the file is user content (a
    // chat message, a model's reply) and must neither run script nor change
    // the page around the preview. Without both libraries, plain text.
    function renderPreview() {
        const preview = byId('editPreview');
        const text = editor ? editor.getValue() : '';
        if (typeof marked !== 'undefined' && previewPurifier) {
            preview.innerHTML = sanitizedPreview(marked.parse(text));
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
            // Read whole either way: an answer no cache keeps is over only
            // once its body has been taken.
            const answer = await response.text();
            if (response.ok) {
                setStatus('Saved', 'var(--bs-form-valid-color)');
                statusTimer = setTimeout(function () {
                    setStatus('');
                }, 3000);
            } else {
                setStatus(answer, 'var(--bs-form-invalid-color)');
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
