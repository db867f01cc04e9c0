// Comments of a detail page: add, edit and delete through the comment
// endpoints. The shell carries this script on every page; it acts on the
// page's comments section, where there is one.
(function () {
    const section = document.querySelector('.comments-section');
    if (!section || section.dataset.commentsReady === 'true') return;
    section.dataset.commentsReady = 'true';

    const entityType = section.getAttribute('data-entity-type') || '';
    const entityId = section.getAttribute('data-entity-id') || '';

    function basePath() {
        return typeof BASE_PATH === 'string' ? BASE_PATH : '';
    }

    function find(selector) {
        return section.querySelector(selector);
    }

    async function requestJson(method, url, payload) {
        const options = { method: method, headers: { 'Content-Type': 'application/json' } };
        if (payload !== undefined) options.body = JSON.stringify(payload);
        const response = await fetch(url, options);
        return (await response.json()) || {};
    }

    const newForm = find('#newCommentForm');
    const newText = find('#newCommentText');

    find('#addCommentBtn').addEventListener('click', function () {
        newForm.classList.remove('d-none');
        newText.focus();
    });
    find('#cancelNewComment').addEventListener('click', function () {
        newForm.classList.add('d-none');
        newText.value = '';
    });
    find('#saveNewComment').addEventListener('click', async function () {
        const text = newText.value.trim();
        if (!text) return;
        let data;
        try {
            data = await requestJson('POST', basePath() + '/api/comments/' +
                encodeURIComponent(entityType) + '/' + encodeURIComponent(entityId), { comment: text });
        } catch (err) {
            alert('Failed to save comment');
            return;
        }
        if (data.success === true) {
            window.location.reload();
        } else {
            alert('Failed to save comment: ' + data.error);
        }
    });

    function setEditing(item, editing) {
        item.querySelector('.comment-text').classList.toggle('d-none', editing);
        item.querySelector('.comment-edit-input').classList.toggle('d-none', !editing);
        item.querySelector('.comment-edit-btn').classList.toggle('d-none', editing);
        item.querySelector('.comment-delete-btn').classList.toggle('d-none', editing);
        item.querySelector('.comment-save-btn').classList.toggle('d-none', !editing);
        item.querySelector('.comment-cancel-btn').classList.toggle('d-none', !editing);
    }

    function commentUrl(item) {
        return basePath() + '/api/comments/' + encodeURIComponent(item.getAttribute('data-comment-id') || '');
    }

    const list = find('#commentsList');
    list.addEventListener('click', async function (event) {
        const button = event.target.closest('button');
        const item = button && button.closest('.comment-item');
        if (!item || !list.contains(item)) return;
        const shown = item.querySelector('.comment-text');
        const input = item.querySelector('.comment-edit-input');

        if (button.classList.contains('comment-edit-btn')) {
            setEditing(item, true);
            input.focus();
        } else if (button.classList.contains('comment-cancel-btn')) {
            input.value = shown.textContent;
            setEditing(item, false);
        } else if (button.classList.contains('comment-save-btn')) {
            const text = input.value.trim();
            if (!text) return;
            let data;
            try {
                data = await requestJson('PUT', commentUrl(item), { comment: text });
            } catch (err) {
                alert('Failed to save comment');
                return;
            }
            if (data.success === true) {
                shown.textContent = text;
                input.value = text;
                setEditing(item, false);
            } else {
                alert('Failed to save: ' + data.error);
            }
        } else if (button.classList.contains('comment-delete-btn')) {
            if (!confirm('Delete this comment?')) return;
            let data;
            try {
                data = await requestJson('DELETE', commentUrl(item));
            } catch (err) {
                alert('Failed to delete comment');
                return;
            }
            if (data.success === true) {
                item.remove();
                const count = list.querySelectorAll('.comment-item').length;
                find('.comments-heading').textContent = 'Comments (' + count + ')';
            } else {
                alert('Failed to delete: ' + data.error);
            }
        }
    });
})();
