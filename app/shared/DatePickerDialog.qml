import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellmoor.Shared

// A month at a time, from `firstYear`/`firstMonth` up to January of `lastYear`; only the days
// `isSelectable` allows can be picked. Months count from 1, as the screens' states do; the grid
// counts from 0, which stays inside. It opens with its first day picked (when that day may be),
// so OK without a tap takes that day; OK with a day picked reports it through `datePicked`.
Dialog {
    id: picker

    property int firstYear
    property int firstMonth: 1
    property int firstDay: 1
    property int lastYear
    property var isSelectable: (year, month, day) => true

    property int shownYear: firstYear
    property int shownMonth: firstMonth - 1 // 0 to 11, as the grid counts
    property int pickedYear: 0
    property int pickedMonth: 0
    property int pickedDay: 0
    readonly property bool canGoBack: shownYear > firstYear || shownMonth > firstMonth - 1
    readonly property bool canGoOn: shownYear < lastYear

    signal datePicked(int year, int month, int day)

    function openAtFirstMonth() {
        shownYear = firstYear;
        shownMonth = firstMonth - 1;
        pickedYear = firstYear;
        pickedMonth = firstMonth - 1;
        pickedDay = isSelectable(firstYear, firstMonth, firstDay) ? firstDay : 0;
        open();
    }
    function step(months) {
        const total = shownYear * 12 + shownMonth + months;
        shownYear = Math.floor(total / 12);
        shownMonth = total % 12;
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    standardButtons: Dialog.Ok | Dialog.Cancel
    width: 360
    onAccepted: {
        if (pickedDay > 0)
            datePicked(pickedYear, pickedMonth + 1, pickedDay);
    }

    // Drawn flat: the raised style's shadow is not painted by every renderer.
    background: Rectangle {
        color: Theme.background
        radius: 12
        border.color: Theme.dialogBorder
    }

    contentItem: ColumnLayout {
        spacing: 8
        RowLayout {
            Layout.fillWidth: true
            ToolButton {
                objectName: "previousMonth"
                text: "‹"
                font.pixelSize: 22
                enabled: picker.canGoBack
                onClicked: picker.step(-1)
            }
            Label {
                objectName: "shownMonth"
                Layout.fillWidth: true
                horizontalAlignment: Text.AlignHCenter
                text: grid.title
                font.bold: true
                font.pixelSize: 16
            }
            ToolButton {
                objectName: "nextMonth"
                text: "›"
                font.pixelSize: 22
                enabled: picker.canGoOn
                onClicked: picker.step(1)
            }
        }
        DayOfWeekRow {
            Layout.fillWidth: true
            locale: grid.locale
        }
        MonthGrid {
            id: grid
            objectName: "monthGrid"
            Layout.fillWidth: true
            year: picker.shownYear
            month: picker.shownMonth
            locale: Qt.locale("en_US")
            delegate: Label {
                required property var model
                readonly property bool inMonth: model.month === grid.month
                readonly property bool selectable: inMonth && picker.isSelectable(model.year, model.month + 1, model.day)
                readonly property bool picked: picker.pickedDay === model.day && picker.pickedMonth === model.month && picker.pickedYear === model.year
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                text: inMonth ? model.day : ""
                color: picked ? Theme.onDark : selectable ? Theme.text : Theme.dayUnavailable
                font.bold: picked
                background: Rectangle {
                    radius: width / 2
                    color: parent.picked ? Theme.seed : Theme.noFill
                }
                // The day as the grid names it, never through a Date and its time zone.
                TapHandler {
                    enabled: parent.selectable
                    onTapped: {
                        picker.pickedYear = parent.model.year;
                        picker.pickedMonth = parent.model.month;
                        picker.pickedDay = parent.model.day;
                    }
                }
            }
        }
    }
}
