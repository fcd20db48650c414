import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Vellmoor.Shared

// A month at a time, from the first day's month up to the last day's; only the days from the first
// to the last, both included, can be picked. Months count from 1, as the screens' states do; the
// grid counts from 0, which stays inside. It opens with its first day picked, so OK without a tap
// takes that day; OK with a day picked reports it through `datePicked`.
Dialog {
    id: picker

    property int firstYear
    property int firstMonth: 1
    property int firstDay: 1
    property int lastYear
    property int lastMonth: 12
    property int lastDay: 31

    property int shownYear: firstYear
    property int shownMonth: firstMonth - 1 // 0 to 11, as the grid counts
    property int pickedYear: 0
    property int pickedMonth: 0
    property int pickedDay: 0
    readonly property bool canGoBack: shownYear > firstYear || shownMonth > firstMonth - 1
    readonly property bool canGoOn: shownYear * 12 + shownMonth < lastYear * 12 + lastMonth - 1

    signal datePicked(int year, int month, int day)

    function openAtFirstMonth() {
        shownYear = firstYear;
        shownMonth = firstMonth - 1;
        pickedYear = firstYear;
        pickedMonth = firstMonth - 1;
        pickedDay = isSelectable(firstYear, firstMonth, firstDay) ? firstDay : 0;
        open();
    }
    // Whether a day (its month from 1) lies from the first day to the last.
    function isSelectable(year: int, month: int, day: int): bool {
        const key = (year * 100 + month) * 100 + day;
        const first = (firstYear * 100 + firstMonth) * 100 + firstDay;
        const last = (lastYear * 100 + lastMonth) * 100 + lastDay;
        return key >= first && key <= last;
    }
    function step(months) {
        const total = shownYear * 12 + shownMonth + months;
        shownYear = Math.floor(total / 12);
        shownMonth = total % 12;
    }

    parent: Overlay.overlay
    // Month and day names in English, the app's language, whatever the system's. Qt 6.4's QML
    // tools do not describe the locale type (later versions do), hence the lint exception.
    locale: Qt.locale("en_US") // qmllint disable type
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

    // Content, not `contentItem`: the controls make that one late (deferred), which an id in it undoes.
    ColumnLayout {
        anchors.fill: parent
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
        }
        MonthGrid {
            id: grid
            objectName: "monthGrid"
            Layout.fillWidth: true
            year: picker.shownYear
            month: picker.shownMonth
            delegate: Label {
                id: cell
                required property var model
                // The day is made in this file's context, where `picker` is; Qt 6.4's qmllint looks
                // an id up only inside the delegate's own component.
                readonly property DatePickerDialog dialog: picker // qmllint disable unqualified
                readonly property bool inMonth: model.month === dialog.shownMonth
                readonly property bool selectable: inMonth && dialog.isSelectable(model.year, model.month + 1, model.day)
                readonly property bool picked: dialog.pickedDay === model.day && dialog.pickedMonth === model.month && dialog.pickedYear === model.year
                horizontalAlignment: Text.AlignHCenter
                verticalAlignment: Text.AlignVCenter
                text: inMonth ? model.day : ""
                color: picked ? Theme.onDark : selectable ? Theme.text : Theme.dayUnavailable
                font.bold: picked
                background: Rectangle {
                    radius: width / 2
                    color: cell.picked ? Theme.seed : Theme.noFill
                }
                // The day as the grid names it, never through a Date and its time zone.
                TapHandler {
                    enabled: cell.selectable
                    onTapped: {
                        cell.dialog.pickedYear = cell.model.year;
                        cell.dialog.pickedMonth = cell.model.month;
                        cell.dialog.pickedDay = cell.model.day;
                    }
                }
            }
        }
    }
}
