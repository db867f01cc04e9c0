// Chat panel and debug window of a record detail page. Both work on the
// record named by the body's data-context-type and data-context-id; pages
// without them get neither. NARROW_WINDOW_QUERY is defined atop the body.
(function () {
    const body = document.body;
    if (!body.hasAttribute('data-context-type') || !body.hasAttribute('data-context-id')) return;
    const contextType = body.getAttribute('data-context-type');
    const contextId = body.getAttribute('data-context-id');
    const recordPath = encodeURIComponent(contextType) + '/' + encodeURIComponent(contextId);
    // The record is read, and its chat kept, in the tenant of this page's own
    // path, {base}/c/{context}/...
    const contextQuery = (function () {
        const match = new RegExp('^' + escapeRegExp(BASE_PATH) + '/c/([^/]+)').exec(window.location.pathname);
        if (!match) return '';
        try {
            return '?context=' + encodeURIComponent(decodeURIComponent(match[1]));
        } catch (e) {
            return '';
        }
    })();
    const ASSISTANT = 'AI Assistant';

    function byId(id) {
        return document.getElementById(id);
    }

    function chatUrl(action) {
        return BASE_PATH + '/api/chat/' + recordPath + (action ? '/' + action : '') + contextQuery;
    }

    // Only web addresses (relative ones included) reach src and href.
    function safeUrl(url) {
        try {
            const parsed = new URL(String(url), window.location.href);
            return parsed.protocol === 'http:' || parsed.protocol === 'https:' ? parsed.href : '#';
        } catch (e) {
            return '#';
        }
    }

    function element(tag, className, text) {
        const node = document.createElement(tag);
        if (className) node.className = className;
        if (text !== undefined && text !== null) node.textContent = String(text);
        return node;
    }

    function icon(name) {
        return element('i', 'bi ' + name);
    }

    function messageHeader(userName, timestamp, isAssistant) {
        const header = element('div', 'chat-message-header');
        const who = element('span', 'fw-semibold');
        if (isAssistant) who.append(icon('bi-robot'), ' ');
        who.append(String(userName === undefined || userName === null ? '' : userName));
        header.append(who);
        if (timestamp !== undefined && timestamp !== null) header.append(element('span', '', timestamp));
        return header;
    }

    function messageBody(message) {
        const content = element('div', 'chat-message-body');
        const type = message.message_type;
        if (type === 'text') {
            content.textContent = message.content === undefined || message.content === null ? '' : String(message.content);
        } else if (type === 'voice') {
            const spoken = message.content || message.transcription;
            if (spoken) content.append(icon('bi-mic'), ' ', String(spoken));
            if (message.file_url) {
                const audio = element('audio');
                audio.controls = true;
                audio.src = safeUrl(message.file_url);
                content.append(audio);
            }
        } else if (type === 'image') {
            const image = element('img');
            image.src = safeUrl(message.file_url);
            image.alt = message.file_name === undefined || message.file_name === null ? '' : String(message.file_name);
            content.append(image);
        } else {
            const link = element('a', '', message.file_name);
            link.href = safeUrl(message.file_url);
            link.target = '_blank';
            link.rel = 'noopener';
            content.append(icon('bi-file-earmark'), ' ', link);
        }
        return content;
    }

    function renderMessage(message) {
        const isAssistant = message.user_name === ASSISTANT;
        const item = element('div', 'chat-message' + (isAssistant ? ' assistant' : ''));
        item.append(messageHeader(message.user_name, message.timestamp, isAssistant), messageBody(message));
        return item;
    }

    async function loadMessages() {
        const list = byId('chatMessages');
        try {
            const response = await fetch(chatUrl(''));
            const data = await response.json();
            const messages = data && Array.isArray(data.messages) ? data.messages : [];
            list.replaceChildren.apply(list, messages.map(renderMessage));
            list.scrollTop = list.scrollHeight;
        } catch (err) {
            console.error('Failed to load chat messages', err);
        }
    }

    function typingIndicator() {
        const item = element('div', 'chat-message assistant');
        const dots = element('span', 'typing-dots');
        dots.append(element('span', '', '.'), element('span', '', '.'), element('span', '', '.'));
        const content = element('div', 'chat-message-body');
        content.append(dots);
        item.append(messageHeader(ASSISTANT, null, true), content);
        return item;
    }

    async function askAssistant(text) {
        const list = byId('chatMessages');
        const typing = typingIndicator();
        list.append(typing);
        list.scrollTop = list.scrollHeight;
        const heading = document.querySelector('h1');
        try {
            const response = await fetch(BASE_PATH + '/api/ai/assistant/' + recordPath + contextQuery, {
                method: 'POST',
                headers: { 'Content-Type': 'application/json' },
                body: JSON.stringify({
                    message: text,
                    context_name: heading ? heading.textContent.trim() : null,
                    context_data: null,
                }),
            });
            const data = await response.json();
            typing.remove();
            if (data && data.success === true) {
                loadMessages();
            } else {
                console.error(data ? data.message : 'Assistant failed');
            }
        } catch (err) {
            typing.remove();
            console.error('Assistant request failed', err);
        }
    }

    async function sendMessage() {
        const input = byId('chatText');
        const text = input.value.trim();
        if (!text) return;
        try {
            await fetch(chatUrl('send'), {
                method: 'POST',
                headers: { 'Content-Type': 'application/json' },
                body: JSON.stringify({ message: text }),
            });
        } catch (err) {
            console.error('Failed to send chat message', err);
            return;
        }
        input.value = '';
        await loadMessages();
        askAssistant(text);
    }

    async function uploadFile(file) {
        const form = new FormData();
        form.append('file', file);
        const response = await fetch(chatUrl('upload'), { method: 'POST', body: form });
        let data = {};
        try {
            data = await response.json();
        } catch (e) {
            data = {};
        }
        return data || {};
    }

    async function uploadChosenFiles() {
        const picker = byId('chatFileInput');
        const files = Array.prototype.slice.call(picker.files || []);
        for (const file of files) {
            try {
                await uploadFile(file);
            } catch (err) {
                console.error('Failed to upload file', err);
            }
            await loadMessages();
        }
        picker.value = '';
    }

    // Voice messages: record, upload, then ask the assistant about the
    // transcription.
    const voice = { recorder: null, chunks: [], recording: false };

    function markRecording(on) {
        const button = byId('chatVoice');
        voice.recording = on;
        button.classList.toggle('recording', on);
        button.classList.toggle('btn-danger', on);
        button.classList.toggle('btn-outline-danger', !on);
    }

    async function toggleVoice() {
        if (voice.recording) {
            voice.recorder.stop();
            return;
        }
        let stream;
        let recorder;
        try {
            stream = await navigator.mediaDevices.getUserMedia({ audio: true });
            recorder = new MediaRecorder(stream);
        } catch (err) {
            if (stream) stream.getTracks().forEach(function (track) { track.stop(); });
            alert('Could not access microphone');
            return;
        }
        const chunks = [];
        recorder.addEventListener('dataavailable', function (event) {
            if (event.data && event.data.size > 0) chunks.push(event.data);
        });
        recorder.addEventListener('stop', async function () {
            markRecording(false);
            const blob = new Blob(chunks, { type: 'audio/webm' });
            const file = new File([blob], 'voice_' + Date.now() + '.webm', { type: 'audio/webm' });
            try {
                const data = await uploadFile(file);
                await loadMessages();
                const text = data.transcription || data.content;
                if (text) askAssistant(String(text));
            } catch (err) {
                console.error('Failed to upload voice message', err);
            } finally {
                stream.getTracks().forEach(function (track) { track.stop(); });
            }
        });
        voice.recorder = recorder;
        voice.chunks = chunks;
        recorder.start();
        markRecording(true);
    }

    async function clearHistory() {
        if (!confirm('Clear all chat history for this item?')) return;
        try {
            await fetch(chatUrl('clear'), { method: 'POST' });
        } catch (err) {
            console.error('Failed to clear chat history', err);
            return;
        }
        loadMessages();
    }

    // Opened, it takes the focus; its button, ✕ and Escape close it.
    function showChat(open) {
        byId('chatPanel').classList.toggle('open', open);
        byId('chatToggle').setAttribute('aria-expanded', String(open));
        document.querySelector('main.main-content').classList.toggle('chat-open', open);
        document.dispatchEvent(new Event('zorv:panel'));
    }

    function openChat() {
        showChat(true);
        byId('chatText').focus({ preventScroll: true });
        loadMessages();
    }

    function closeChat() {
        // The closed panel takes no focus: what had it goes back to the toggle.
        if (byId('chatPanel').contains(document.activeElement)) byId('chatToggle').focus();
        showChat(false);
    }

    // Debug window: what the AI is told about this record.
    function card(extraClass) {
        const outer = element('div', 'card mb-2' + (extraClass ? ' ' + extraClass : ''));
        const inner = element('div', 'card-body py-2');
        outer.append(inner);
        return { outer: outer, inner: inner };
    }

    function fillChatHistory(history) {
        const target = byId('debugChatHistory');
        if (!Array.isArray(history) || history.length === 0) {
            target.replaceChildren(element('p', 'text-muted', 'No chat history for this entity.'));
            return;
        }
        target.replaceChildren.apply(target, history.map(function (entry) {
            const isAi = entry && entry.is_ai === true;
            const c = card(isAi ? 'border-success' : '');
            const top = element('div', 'd-flex justify-content-between small');
            top.append(element('strong', isAi ? 'text-success' : 'text-primary', entry.user_name),
                element('span', 'text-muted', entry.timestamp));
            c.inner.append(top, element('div', 'chat-message-body', entry.content));
            return c.outer;
        }));
    }

    function fillLinkedEntities(linked) {
        const target = byId('debugLinkedEntities');
        if (!Array.isArray(linked) || linked.length === 0) {
            target.replaceChildren(element('p', 'text-muted', 'No linked entities.'));
            return;
        }
        target.replaceChildren.apply(target, linked.map(function (entity) {
            const c = card('');
            const top = element('div', 'mb-1');
            top.append(element('span', 'badge bg-secondary me-2', entity.type), element('code', '', entity.id));
            const summary = element('div', 'small');
            summary.append(element('strong', '', 'Summary:'), ' ', String(entity.summary || 'N/A'));
            const details = element('details', 'small mt-1');
            details.append(element('summary', '', 'Show Markdown'),
                element('pre', 'mb-0', entity.markdown || 'N/A'));
            details.lastChild.style.whiteSpace = 'pre-wrap';
            c.inner.append(top, summary, details);
            return c.outer;
        }));
    }

    async function showDebug() {
        try {
            const response = await fetch(BASE_PATH + '/api/debug/' + recordPath + contextQuery);
            if (!response.ok) throw new Error('HTTP ' + response.status);
            const data = (await response.json()) || {};
            const entityContext = data.entity_context && typeof data.entity_context === 'object' ? data.entity_context : {};
            const linked = Array.isArray(entityContext.linked_entities) ? entityContext.linked_entities : [];
            byId('debugMarkdown').textContent = entityContext.markdown || 'No markdown available';
            byId('debugAiContext').textContent = data.full_ai_context || 'No AI context available';
            fillChatHistory(data.chat_history);
            fillLinkedEntities(linked);
            const text = function (value) {
                return value === undefined || value === null ? '' : String(value);
            };
            byId('debugStats').textContent = 'Entity: ' + text(data.entity_type) + '/' + text(data.entity_id) +
                ' | Linked: ' + linked.length + ' | Chats: ' + (data.chat_count === undefined || data.chat_count === null ? 0 : data.chat_count);
            bootstrap.Modal.getOrCreateInstance(byId('debugModal')).show(byId('debugBtn'));
        } catch (err) {
            alert('Failed to load debug info: ' + (err && err.message ? err.message : String(err)));
        }
    }

    byId('chatToggle').setAttribute('aria-expanded', 'false');
    byId('chatToggle').addEventListener('click', function () {
        if (byId('chatPanel').classList.contains('open')) closeChat(); else openChat();
    });
    byId('chatClose').addEventListener('click', closeChat);
    // Escape closes it from inside it, or from anywhere where it lies over
    // the page (a narrow window), once no window or sidebar over it took the
    // key; the focus goes back to its button.
    const narrow = window.matchMedia ? window.matchMedia(NARROW_WINDOW_QUERY) : null;
    document.addEventListener('keydown', function (event) {
        if (event.key !== 'Escape' || event.defaultPrevented || body.classList.contains('modal-open')) return;
        const panel = byId('chatPanel');
        if (!panel.classList.contains('open')) return;
        if (!panel.contains(document.activeElement) && !(narrow && narrow.matches)) return;
        event.preventDefault();
        byId('chatToggle').focus();
        showChat(false);
    });
    byId('chatClear').addEventListener('click', clearHistory);
    byId('chatSend').addEventListener('click', sendMessage);
    byId('chatText').addEventListener('keydown', function (event) {
        if (event.key === 'Enter' && !event.shiftKey) {
            event.preventDefault();
            sendMessage();
        }
    });
    byId('chatFile').addEventListener('click', function () {
        byId('chatFileInput').click();
    });
    byId('chatFileInput').addEventListener('change', uploadChosenFiles);
    byId('chatVoice').addEventListener('click', toggleVoice);
    byId('debugBtn').addEventListener('click', showDebug);
})();
