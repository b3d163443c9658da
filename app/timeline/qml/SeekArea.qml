import QtQuick 2.12
import "lib.js" as Lib

// The seek bar: the visible window over the whole duration; its ends zoom, its body scrolls.
Rectangle {
    id: seekArea
    objectName: "seekArea"
    property Item timeLine
    color: "black"

    Rectangle {
        width: timeLine.lineHeaderWidth
        height: parent.height
        color: "#818181"
    }

    Rectangle {
        id: strip
        x: timeLine.lineHeaderWidth
        width: parent.width - timeLine.lineHeaderWidth
        height: parent.height
        color: "#232323"

        Z_ResizableRectangle {
            id: windowBar
            objectName: "seekBar"
            x: timeLine.t0 / timeLine.duration * strip.width
            width: strip.width * timeLine.zoomFactor / 100
            height: parent.height
            rectangleColor: "#5a5a5a"
            markColor: "#6a6a6a"
            highlightColor: "#838383"
            imageMarkBegin: "image://hdpi/UI:dot3.png"
            imageMarkEnd: "image://hdpi/UI:dot3.png"

            function editBegin(x) {
                var right = windowBar.x + windowBar.width
                x = Lib.clamp(x, 0, right - 1)
                timeLine.zoomFactor = Math.max(0.0001, (right - x) / strip.width * 100)
                timeLine.update()
                timeLine.jumpTo(x / strip.width)
            }
            function editEnd(x) {
                var left = windowBar.x
                x = Lib.clamp(x, left + 1, strip.width)
                timeLine.zoomFactor = Math.max(0.0001, (x - left) / strip.width * 100)
                timeLine.update()
                timeLine.jumpTo(left / strip.width)
            }
            function move(x) {
                timeLine.jumpTo(Lib.clamp(x, 0, strip.width - windowBar.width) / strip.width)
            }
        }
    }
}
