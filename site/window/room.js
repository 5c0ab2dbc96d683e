// The pushed chat window. It enters the room, shows the history and follows
// /room/N/events; every text a visitor typed goes in through textContent.
(function () {
  "use strict";

  var match = /^\/room\/(\d+)\/?$/.exec(location.pathname);
  if (!match) return;
  var base = "/room/" + match[1];

  var $ = function (id) { return document.getElementById(id); };
  var logBox = $("log-box"), log = $("log"), older = $("older"), newMessages = $("new-messages");
  var statusLine = $("status"), text = $("text"), icon = $("icon"), sendButton = $("send-button");
  var breakButton = $("break"), backButton = $("back"), quitButton = $("quit");
  var people = $("people"), peopleCount = $("people-count"), peopleBox = $("people-box");
  var recipientLine = $("recipient"), recipientName = $("recipient-name");
  var results = $("results"), resultsList = $("results-list"), searchText = $("search-text");
  var searchClose = $("search-close");

  var me = null;           // {id, name}
  var roomTitle = "Corvalo";
  var shown = {};          // event id -> its <li> in the log
  var newest = 0;          // highest event number received
  var oldest = 0;          // lowest event number in the log
  var more = false;        // older events remain
  var loadingOlder = false;
  var recipient = null;    // {id, name} of a private message's addressee
  var source = null;
  var ended = false;
  var retryDelay = 1000;
  var unread = 0;          // messages that came while the page was hidden
  var unseen = 0;          // messages below the view while scrolled up
  var onBreak = false;
  var stuck = true;        // kept scrolled to the newest

  var endReasons = {
    quit: "You left the room.",
    banned: "You are banned from the chat.",
    signed_out: "You are signed out.",
    timed_out: "You were away too long and left the room.",
    room_removed: "This room was removed.",
    lost: "The connection was lost for too long and you left the room."
  };
  // The frameset's own wording, for an event that names its user apart.
  var notices = {
    enter: " has entered the room.",
    leave: " left the room.",
    quit: " left the room.",
    timeout: " left the room (timeout).",
    "break": " takes a break.",
    back: " comes back."
  };

  function element(tag, className, content) {
    var node = document.createElement(tag);
    if (className) node.className = className;
    if (content !== undefined) node.textContent = content;
    return node;
  }

  // A name or a message, isolated so that right-to-left text shows as written
  // and cannot reorder what stands around it.
  function isolated(content, className) {
    var node = element("bdi", className, content);
    node.dir = "auto";
    return node;
  }

  // After the end, the status line keeps saying why.
  // Every name the page has seen, to find it in a sentence the host worded.
  var knownNames = {};
  function know(person) {
    if (person && person.name) knownNames[person.name] = true;
  }

  // A sentence of the site's labels with a name in it ("ann has entered the
  // room."): it reads in the page's direction, and the longest name the page
  // knows in it is isolated, so that a right-to-left name cannot turn the
  // sentence around.
  function wordedNotice(sentence) {
    var node = element("span", "text");
    var found = "";
    Object.keys(knownNames).forEach(function (name) {
      if (name.length > found.length && sentence.indexOf(name) !== -1) found = name;
    });
    if (!found) {
      node.textContent = sentence;
      node.dataset.sentence = sentence;  // looked at again as names come
      return node;
    }
    var at = sentence.indexOf(found);
    node.appendChild(document.createTextNode(sentence.slice(0, at)));
    node.appendChild(isolated(found, "from"));
    node.appendChild(document.createTextNode(sentence.slice(at + found.length)));
    return node;
  }

  function say(message) {
    if (!ended) statusLine.textContent = message || "";
  }

  function setTitle() {
    document.title = (unread > 0 ? "(" + unread + ") " : "") + roomTitle + " - Corvalo";
  }

  // One request of the page; resolves to {status, data}, data being the JSON
  // answer or {ok:false, error} when the answer was not JSON.
  function request(method, path, body) {
    var options = { method: method, credentials: "same-origin", headers: {} };
    if (body !== undefined) {
      options.headers["Content-Type"] = "application/json";
      options.body = JSON.stringify(body);
    }
    return fetch(base + path, options).then(function (response) {
      return response.json().catch(function () {
        return { ok: false, error: "The chat answered " + response.status + "." };
      }).then(function (data) { return { status: response.status, data: data }; });
    }, function () {
      return { status: 0, data: { ok: false, error: "The chat cannot be reached; try again." } };
    });
  }

  function failed(answer) {
    if (answer.status === 401) return finish("signed_out");
    say(answer.data && answer.data.error ? answer.data.error : "Something went wrong; try again.");
  }

  function localTime(iso) {
    var date = new Date(iso);
    if (isNaN(date.getTime())) return { short: iso, long: iso };
    return {
      short: date.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" }),
      long: date.toLocaleString()
    };
  }

  function render(event) {
    know(event.from);
    know(event.to);
    var own = me && event.from && event.from.id === me.id;
    var isMessage = event.kind === "message" || event.kind === "private";
    var item = element("li", "event " + (isMessage ? "message" : "notice"));
    item.dataset.id = String(event.id);
    if (own) item.classList.add("own");
    var when = localTime(event.time);
    var time = element("time", "", when.short);
    time.dateTime = event.time;
    time.title = when.long;
    item.appendChild(time);
    var fromName = event.from ? event.from.name : "";
    if (!isMessage) {
      // The host words an entry, a leave or a break itself when it names no
      // user apart ("ann has entered the room.").
      if (event.from) {
        item.appendChild(isolated(fromName, "from"));
        item.appendChild(document.createTextNode(notices[event.kind] || ""));
      } else {
        item.appendChild(wordedNotice(event.text || ""));
      }
      return item;
    }
    if (event.kind === "private") {
      item.classList.add("private");
      item.appendChild(element("span", "tag", "Private "));
    }
    item.appendChild(isolated(fromName, "from"));
    if (own) item.appendChild(element("span", "visually-hidden", " (you)"));
    if (event.kind === "private" && event.to) {
      item.appendChild(document.createTextNode(" to "));
      item.appendChild(isolated(event.to.name, "to"));
    }
    item.appendChild(document.createTextNode(": "));
    if (event.icon) {
      var picture = element("img");
      picture.src = event.icon.src;
      picture.alt = event.icon.name;
      item.appendChild(picture);
      item.appendChild(document.createTextNode(" "));
    }
    item.appendChild(isolated(event.text || "", "text"));
    return item;
  }

  function atBottom() {
    return logBox.scrollHeight - logBox.scrollTop - logBox.clientHeight < 40;
  }

  function toBottom() {
    logBox.scrollTop = logBox.scrollHeight;
    stuck = true;
    unseen = 0;
    newMessages.hidden = true;
  }

  function showOlderButton() {
    older.hidden = !more;
    older.disabled = loadingOlder;
  }

  // A new or edited event from the stream: an edit replaces its line in place.
  function receive(event) {
    if (shown[event.id]) {
      var replacement = render(event);
      log.replaceChild(replacement, shown[event.id]);
      shown[event.id] = replacement;
      return;
    }
    // An older event changed: it comes with its page of history if that is
    // not shown yet.
    if (oldest && event.id < oldest && more) return;
    var stay = stuck;
    var item = render(event);
    // Events come in order; one older than the newest (a late one) goes in
    // its place.
    var next = null;
    if (event.id < newest) {
      for (var node = log.firstChild; node; node = node.nextSibling) {
        if (Number(node.dataset.id) > event.id) { next = node; break; }
      }
    }
    log.insertBefore(item, next);
    shown[event.id] = item;
    if (event.id > newest) newest = event.id;
    if (!oldest || event.id < oldest) oldest = event.id;
    var fromOther = !me || !event.from || event.from.id !== me.id;
    var isMessage = event.kind === "message" || event.kind === "private";
    if (document.hidden && isMessage && fromOther) {
      unread += 1;
      setTitle();
    }
    if (stay || !fromOther) {
      toBottom();
    } else if (isMessage) {
      unseen += 1;
      newMessages.textContent = unseen === 1 ? "1 new message" : unseen + " new messages";
      newMessages.hidden = false;
    }
  }

  function remove(id) {
    var item = shown[id];
    if (!item) return;
    delete shown[id];
    item.remove();
    var first = log.firstChild;
    oldest = first ? Number(first.dataset.id) : 0;
  }

  // Older events, put above the ones shown without moving what the visitor
  // is looking at.
  function loadOlder() {
    if (loadingOlder || !more || ended) return;
    loadingOlder = true;
    showOlderButton();
    var before = oldest || newest + 1;
    request("GET", "/history?before=" + before + "&limit=50").then(function (answer) {
      loadingOlder = false;
      if (answer.status !== 200 || !answer.data.events) {
        showOlderButton();
        return failed(answer);
      }
      var height = logBox.scrollHeight, top = logBox.scrollTop;
      var first = log.firstChild;
      answer.data.events.forEach(function (event) {
        if (shown[event.id]) return;
        var item = render(event);
        log.insertBefore(item, first);
        shown[event.id] = item;
        if (!oldest || event.id < oldest) oldest = event.id;
      });
      more = !!answer.data.more;
      showOlderButton();
      logBox.scrollTop = top + (logBox.scrollHeight - height);
      // A log too short to scroll could never ask for more.
      if (more && logBox.scrollHeight <= logBox.clientHeight) loadOlder();
    });
  }

  function showPeople(users) {
    while (people.firstChild) people.removeChild(people.firstChild);
    peopleCount.textContent = String(users.length);
    var stillHere = false;
    users.forEach(function (user) {
      know(user);
      var item = element("li");
      if (me && user.id === me.id) {
        var self = element("span", "me");
        self.appendChild(isolated(user.name));
        self.appendChild(document.createTextNode(" (you)"));
        item.appendChild(self);
        onBreak = !!user.on_break;
      } else {
        var choose = element("button");
        choose.type = "button";
        choose.dataset.user = String(user.id);
        choose.appendChild(isolated(user.name));
        choose.setAttribute("aria-pressed", recipient && recipient.id === user.id ? "true" : "false");
        choose.title = "Send a private message to this person";
        choose.addEventListener("click", function () {
          setRecipient(recipient && recipient.id === user.id ? null : { id: user.id, name: user.name });
          text.focus();
        });
        item.appendChild(choose);
        if (recipient && recipient.id === user.id) stillHere = true;
      }
      if (user.on_break) item.appendChild(element("span", "away", "on a break"));
      people.appendChild(item);
    });
    if (recipient && !stillHere) setRecipient(null);
    showBreak();
    var unnamed = log.querySelectorAll("span[data-sentence]");
    for (var k = 0; k < unnamed.length; k++) {
      unnamed[k].replaceWith(wordedNotice(unnamed[k].dataset.sentence));
    }
  }

  function setRecipient(person) {
    recipient = person;
    recipientLine.hidden = !person;
    recipientName.textContent = person ? person.name : "";
    var buttons = people.querySelectorAll("button");
    for (var i = 0; i < buttons.length; i++) {
      var chosen = !!person && buttons[i].dataset.user === String(person.id);
      buttons[i].setAttribute("aria-pressed", chosen ? "true" : "false");
    }
  }

  function showBreak() {
    breakButton.hidden = onBreak;
    backButton.hidden = !onBreak;
  }

  function setEnabled(on) {
    [text, icon, sendButton, breakButton, backButton, quitButton].forEach(function (control) {
      control.disabled = !on;
    });
  }

  // The stream is over for good: say why and leave the way to the lobby.
  function finish(reason) {
    if (ended) return;
    ended = true;
    if (source) source.close();
    source = null;
    setEnabled(false);
    more = false;
    showOlderButton();
    var line = element("p", "", (endReasons[reason] || "The conversation has ended.") + " ");
    if (reason === "lost") {
      var again = element("a", "", "Enter again");
      again.href = base;
      line.appendChild(again);
      line.appendChild(document.createTextNode(" or "));
    }
    var back = element("a", "", "Back to the lobby");
    back.href = "/";
    line.appendChild(back);
    statusLine.textContent = "";
    statusLine.appendChild(line);
    back.focus();
  }

  function listen() {
    if (ended) return;
    // EventSource resumes by itself with Last-Event-ID after a dropped
    // connection; after a refused one (a proxy's 502 while the host restarts)
    // it gives up, and a new one starts after the newest event received.
    source = new EventSource(base + "/events?after=" + newest);
    source.addEventListener("open", function () {
      retryDelay = 1000;
      if (statusLine.dataset.reconnecting) {
        statusLine.dataset.reconnecting = "";
        say("");
      }
    });
    source.addEventListener("hello", function (message) {
      var hello = JSON.parse(message.data);
      if (hello.me) me = hello.me;
    });
    source.addEventListener("chat", function (message) { receive(JSON.parse(message.data)); });
    source.addEventListener("remove", function (message) { remove(JSON.parse(message.data).id); });
    source.addEventListener("presence", function (message) { showPeople(JSON.parse(message.data).users || []); });
    source.addEventListener("end", function (message) {
      var reason = "";
      try { reason = JSON.parse(message.data).reason; } catch (e) { reason = ""; }
      finish(reason);
    });
    source.addEventListener("error", function () {
      if (ended || !source || source.readyState !== EventSource.CLOSED) return;
      source = null;
      statusLine.dataset.reconnecting = "1";
      say("Connection lost; reconnecting...");
      setTimeout(probe, retryDelay);
      retryDelay = Math.min(retryDelay * 2, 10000);
    });
  }

  // After a refused stream: whether the host is back, and whether this
  // visitor is still in the room (a stream closed too long leaves it).
  function probe() {
    if (ended) return;
    var stop = new AbortController();
    fetch(base + "/events?after=" + newest, { credentials: "same-origin", signal: stop.signal }).then(function (response) {
      stop.abort();
      var reasons = { 401: "signed_out", 403: "banned", 404: "room_removed", 409: "lost" };
      if (reasons[response.status]) return finish(reasons[response.status]);
      if (response.ok) return listen();
      setTimeout(probe, retryDelay);
      retryDelay = Math.min(retryDelay * 2, 10000);
    }, function () {
      setTimeout(probe, retryDelay);
      retryDelay = Math.min(retryDelay * 2, 10000);
    });
  }

  function enter() {
    request("POST", "/enter", {}).then(function (answer) {
      if (answer.status !== 200 || !answer.data.ok) {
        if (answer.status === 401) return finish("signed_out");
        failed(answer);
        var back = element("a", "", " Back to the lobby");
        back.href = "/";
        statusLine.appendChild(back);
        return;
      }
      var data = answer.data;
      me = data.me;
      know(me);
      roomTitle = data.room.title;
      $("room-title").firstChild.textContent = roomTitle;
      setTitle();
      (data.icons || []).forEach(function (entry) {
        var option = element("option", "", entry.name);
        option.value = entry.name;
        icon.appendChild(option);
      });
      newest = data.last || 0;
      more = true;
      setEnabled(true);
      showBreak();
      loadOlder();
      listen();
      text.focus();
    });
  }

  $("send").addEventListener("submit", function (submitted) {
    submitted.preventDefault();
    if (ended || text.disabled) return;
    var message = text.value;
    if (!message.trim() && !icon.value) return;
    sendButton.disabled = true;
    request("POST", "/messages", {
      text: message,
      to: recipient ? recipient.id : null,
      icon: icon.value || null
    }).then(function (answer) {
      sendButton.disabled = ended;
      if (answer.status !== 201 || !answer.data.ok) return failed(answer);
      say("");
      // Only what was sent goes: a line typed meanwhile stays.
      if (text.value === message) text.value = "";
      icon.value = "";
      text.focus();
    });
  });

  function act(path, then) {
    request("POST", path, {}).then(function (answer) {
      if (answer.status !== 200 || !answer.data.ok) return failed(answer);
      say("");
      if (then) then();
    });
  }
  breakButton.addEventListener("click", function () {
    act("/break", function () { onBreak = true; showBreak(); backButton.focus(); });
  });
  backButton.addEventListener("click", function () {
    act("/back", function () { onBreak = false; showBreak(); breakButton.focus(); });
  });
  quitButton.addEventListener("click", function () { act("/quit", function () { finish("quit"); }); });
  $("recipient-clear").addEventListener("click", function () { setRecipient(null); text.focus(); });

  older.addEventListener("click", loadOlder);
  logBox.addEventListener("scroll", function () {
    stuck = atBottom();
    if (logBox.scrollTop < 80) loadOlder();
    if (stuck) {
      unseen = 0;
      newMessages.hidden = true;
    }
  });
  // A log that shrinks (the people unfolded, a phone's keyboard) stays on
  // the newest when it was there.
  if (window.ResizeObserver) {
    new ResizeObserver(function () { if (stuck) logBox.scrollTop = logBox.scrollHeight; }).observe(logBox);
  }
  newMessages.addEventListener("click", function () { toBottom(); text.focus(); });

  $("search").addEventListener("submit", function (submitted) {
    submitted.preventDefault();
    var wanted = searchText.value.trim();
    if (!wanted) return;
    request("GET", "/history?search=" + encodeURIComponent(wanted)).then(function (answer) {
      if (answer.status !== 200 || !answer.data.events) return failed(answer);
      while (resultsList.firstChild) resultsList.removeChild(resultsList.firstChild);
      answer.data.events.forEach(function (event) { resultsList.appendChild(render(event)); });
      if (!answer.data.events.length) resultsList.appendChild(element("li", "event notice", "Nothing found."));
      results.hidden = false;
      logBox.hidden = true;
      searchClose.hidden = false;
      say(answer.data.events.length + (answer.data.events.length === 1 ? " match" : " matches") +
          (answer.data.more ? " (the most recent shown)" : "") + ".");
    });
  });
  searchClose.addEventListener("click", function () {
    results.hidden = true;
    logBox.hidden = false;
    searchClose.hidden = true;
    say("");
    toBottom();
    searchText.focus();
  });

  document.addEventListener("visibilitychange", function () {
    if (!document.hidden) {
      unread = 0;
      setTitle();
    }
  });

  // The people beside the conversation are open on a wide screen; on a
  // phone their list folds away above it.
  var wide = window.matchMedia("(min-width: 760px)");
  peopleBox.open = wide.matches;
  wide.addEventListener("change", function () { peopleBox.open = wide.matches; });

  enter();
})();
