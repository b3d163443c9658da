.pragma library

// Time texts of the timeline's axis.

// t in ms written with the parts the marker interval (ms) makes meaningful: under a second
// hours, minutes, seconds and milliseconds; under a minute down to seconds; under an hour down
// to minutes; else hours only. Zero parts are left out; an empty text is the zero of the
// finest part shown.
function formatTime2(t, interval) {
    if (t < 0)
        return "";
    var h = Math.floor(t / 3600000) % 24;
    var m = Math.floor(t / 60000) % 60;
    var s = Math.floor(t / 1000) % 60;
    var ms = Math.floor(t) % 1000;
    var text = h !== 0 ? h + "h " : "";
    if (interval >= 3600000)
        return text !== "" ? text : "0h";
    if (m !== 0)
        text += m + "min ";
    if (interval >= 60000)
        return text !== "" ? text : "0min";
    if (s !== 0)
        text += s + "s ";
    if (interval >= 1000)
        return text !== "" ? text : "0s";
    return text + ms + "ms";
}

// The frame number shown at t ms.
function formatTimeFps(t, fps) {
    return Math.round(t / 1000 * fps);
}

function clamp(v, lo, hi) {
    return Math.max(lo, Math.min(hi, v));
}
