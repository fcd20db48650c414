import QtQuick
import QtQuick.Controls
import Vellmoor.Shared

// What a live list's area shows while it has no rows: a busy indicator until the first delivery,
// then one line saying the list is empty and, where given, a second one saying what to do about
// it. Laid over the list's view, which is empty then; nothing shows once a row has come or while
// the screen shows an error instead.
Item {
    id: placeholder

    required property LiveListModel list
    // The rows the view shows, where that is not the whole delivery.
    property int count: list.count
    // A screen whose list may never come (a refused subscription) narrows this.
    property bool busy: list.loading
    property bool failed: list.errorText.length > 0
    property string title
    property string hint
    // For a hint that is only for some (staff, say).
    property bool hintShown: hint.length > 0
    readonly property bool empty: list.delivered && count === 0 && !failed
    property alias spinner: spinner

    anchors.fill: parent

    BusyIndicator {
        id: spinner
        anchors.centerIn: parent
        visible: placeholder.busy && !placeholder.failed
        running: visible
    }

    Column {
        anchors.centerIn: parent
        width: Math.min(parent.width - 48, 600)
        visible: placeholder.empty
        spacing: 8

        Label {
            objectName: "emptyListTitle"
            width: parent.width
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: placeholder.title
            color: Theme.text
            font.pixelSize: 18
        }
        Label {
            objectName: "emptyListHint"
            width: parent.width
            visible: placeholder.hintShown
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: placeholder.hint
            color: Theme.outline
            font.pixelSize: 15
        }
    }
}
