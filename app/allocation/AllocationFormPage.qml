import QtQuick
import Vellmoor.Shared
import Vellmoor.Allocation
import QtQuick.Controls
import QtQuick.Controls.Material
import QtQuick.Layouts

// The allocation form: the event, the amount and date, the inventory items given to it, and the
// church's funds, both shown live.
ContentPage {
    id: page
    objectName: "AllocationFormPage"
    readonly property AllocationFormState pageState: AllocationFormState {
    }
    title: "Allocation Form"
    hasMemberDrawer: false
    endDrawer: ContentPage.Never

    // While the allocation runs, the spinner stands in for the whole form.
    BusyIndicator {
        objectName: "allocationBusy"
        anchors.centerIn: parent
        visible: page.pageState.isLoading
        running: visible
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        visible: !page.pageState.isLoading
        contentWidth: availableWidth

        Column {
            id: form
            width: Math.min(scroll.availableWidth - 48, 720)
            x: (scroll.availableWidth - width) / 2
            topPadding: 24
            bottomPadding: 96 // room above the floating "Allocate"
            spacing: 16

            MyTextFormField {
                objectName: "eventName"
                width: parent.width
                holder: page.pageState.eventName
                label: "Event Name"
            }

            Label {
                objectName: "currentFunds"
                text: "Church Current Funds: ₱" + page.pageState.currentFundsText
                color: Theme.text
                font.pixelSize: 16
                font.bold: true
            }

            MyTextFormField {
                objectName: "amountNeeded"
                width: parent.width
                holder: page.pageState.amount
                label: "Amount Needed (₱)"
                inputHints: Qt.ImhDigitsOnly
            }

            Column {
                width: parent.width
                spacing: 4
                Button {
                    objectName: "dateButton"
                    font.capitalization: Font.MixedCase
                    text: page.pageState.eventDateLabel
                    icon.source: "image://icon/calendar/" + Theme.seed
                    Material.foreground: Theme.seed
                    flat: false
                    onClicked: datePicker.openAtToday()
                }
                Label {
                    objectName: "dateError"
                    visible: text.length > 0
                    text: page.pageState.dateError
                    color: Theme.error
                    font.pixelSize: 12
                    leftPadding: 12
                }
            }

            Button {
                objectName: "itemsButton"
                font.capitalization: Font.MixedCase
                text: "Items"
                icon.source: "image://icon/inventory/" + Theme.seed
                Material.foreground: Theme.seed
                onClicked: page.pageState.toggleItems()
            }

            // Every inventory item: a check box, its picture, name and stock, and the quantity given.
            Rectangle {
                objectName: "itemsBox"
                visible: page.pageState.showItems
                width: parent.width
                height: itemRows.implicitHeight + 16
                radius: 12
                color: "#FAF6FC"
                border.color: "#E3CFEE"

                Column {
                    id: itemRows
                    x: 8
                    y: 8
                    width: parent.width - 16
                    spacing: 8

                    Repeater {
                        objectName: "itemRows"
                        model: page.pageState.items
                        delegate: Rectangle {
                            id: row
                            required property var model
                            required property int index
                            objectName: "itemRow_" + model.itemName
                            width: itemRows.width
                            height: rowLayout.implicitHeight + 16
                            radius: 10
                            color: model.checked ? "#EFE3F6" : "white"

                            RowLayout {
                                id: rowLayout
                                x: 8
                                y: 8
                                width: parent.width - 16
                                spacing: 12

                                CheckBox {
                                    objectName: "itemCheck"
                                    checked: row.model.checked
                                    Material.accent: Theme.seed
                                    onToggled: page.pageState.items.setChecked(row.model.itemId, checked)
                                }
                                NetworkPicture {
                                    Layout.preferredWidth: 80
                                    Layout.preferredHeight: 80
                                    address: row.model.itemImage
                                    radius: 10
                                    cornerColor: row.color
                                }
                                ColumnLayout {
                                    Layout.fillWidth: true
                                    spacing: 6
                                    RowLayout {
                                        Layout.fillWidth: true
                                        Label {
                                            objectName: "itemName"
                                            Layout.fillWidth: true
                                            text: row.model.itemName
                                            color: Theme.text
                                            font.bold: true
                                            font.pixelSize: 16
                                            elide: Text.ElideRight
                                            textFormat: Text.PlainText
                                        }
                                        Label {
                                            objectName: "itemAvailable"
                                            text: "Available: " + row.model.quantityAvailable
                                            color: Theme.text
                                        }
                                    }
                                    TextField {
                                        id: quantity
                                        objectName: "itemQuantity"
                                        Layout.fillWidth: true
                                        placeholderText: "Quantity"
                                        text: row.model.quantityText
                                        inputMethodHints: Qt.ImhDigitsOnly
                                        selectByMouse: true
                                        Material.accent: row.model.exceeds ? Theme.error : Theme.seed
                                        onTextEdited: page.pageState.items.setQuantityText(row.model.itemId, text)
                                        background: Rectangle {
                                            implicitHeight: 44
                                            radius: 8
                                            color: "white"
                                            border.width: quantity.activeFocus ? 2 : 1
                                            border.color: row.model.exceeds ? Theme.error : quantity.activeFocus ? Theme.seed : Theme.outline
                                        }
                                        leftPadding: 12
                                        rightPadding: 12
                                    }
                                    Label {
                                        objectName: "itemQuantityError"
                                        visible: row.model.exceeds
                                        text: "Quantity exceeds available"
                                        color: Theme.error
                                        font.pixelSize: 12
                                        leftPadding: 12
                                    }
                                }
                            }
                        }
                    }
                }
            }
        }
    }

    Button {
        id: allocateButton
        objectName: "allocateButton"
        font.capitalization: Font.MixedCase
        visible: !page.pageState.isLoading
        enabled: page.pageState.items.canAllocate
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 24
        width: 220
        height: 56
        text: "Allocate"
        font.pixelSize: 16
        font.bold: true
        // Drawn flat: the raised style's shadow is not painted by every renderer.
        background: Rectangle {
            radius: 28
            color: !allocateButton.enabled ? "#E0E0E0" : allocateButton.down ? Qt.darker(Theme.accent, 1.15) : Theme.accent
            border.width: 1
            border.color: allocateButton.enabled ? Qt.darker(Theme.accent, 1.3) : "#BDBDBD"
        }
        contentItem: Text {
            text: allocateButton.text
            font: allocateButton.font
            color: allocateButton.enabled ? "white" : "#9E9E9E"
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
        onClicked: page.pageState.allocate()
    }

    // The date picker: today to 1 January five years ahead; other days cannot be chosen.
    Dialog {
        id: datePicker
        objectName: "datePicker"
        parent: Overlay.overlay
        anchors.centerIn: parent
        modal: true
        title: "Select Event Date"
        standardButtons: Dialog.Ok | Dialog.Cancel
        width: 360
        // Drawn flat: the raised style's shadow is not painted by every renderer.
        background: Rectangle {
            color: "white"
            radius: 12
            border.color: "#D0C4DA"
        }

        property int shownYear: page.pageState.firstYear
        property int shownMonth: page.pageState.firstMonth - 1 // 0 to 11, as the grid counts
        property int pickedYear: 0
        property int pickedMonth: 0
        property int pickedDay: 0
        readonly property bool canGoBack: shownYear > page.pageState.firstYear || shownMonth > page.pageState.firstMonth - 1
        readonly property bool canGoOn: shownYear < page.pageState.lastYear

        function openAtToday() {
            shownYear = page.pageState.firstYear;
            shownMonth = page.pageState.firstMonth - 1;
            pickedDay = 0;
            open();
        }
        function step(months) {
            const total = shownYear * 12 + shownMonth + months;
            shownYear = Math.floor(total / 12);
            shownMonth = total % 12;
        }

        onAccepted: {
            if (pickedDay > 0)
                page.pageState.pickDate(pickedYear, pickedMonth + 1, pickedDay);
        }

        contentItem: ColumnLayout {
            spacing: 8
            RowLayout {
                Layout.fillWidth: true
                ToolButton {
                    objectName: "previousMonth"
                    text: "‹"
                    font.pixelSize: 22
                    enabled: datePicker.canGoBack
                    onClicked: datePicker.step(-1)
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
                    enabled: datePicker.canGoOn
                    onClicked: datePicker.step(1)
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
                year: datePicker.shownYear
                month: datePicker.shownMonth
                locale: Qt.locale("en_US")
                delegate: Label {
                    required property var model
                    readonly property bool inMonth: model.month === grid.month
                    readonly property bool selectable: inMonth && page.pageState.isSelectable(model.year, model.month + 1, model.day)
                    readonly property bool picked: datePicker.pickedDay === model.day && datePicker.pickedMonth === model.month && datePicker.pickedYear === model.year
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    text: inMonth ? model.day : ""
                    color: picked ? "white" : selectable ? Theme.text : "#BDBDBD"
                    font.bold: picked
                    background: Rectangle {
                        radius: width / 2
                        color: parent.picked ? Theme.seed : "transparent"
                    }
                    // The day as the grid names it, never through a Date and its time zone.
                    TapHandler {
                        enabled: parent.selectable
                        onTapped: {
                            datePicker.pickedYear = parent.model.year;
                            datePicker.pickedMonth = parent.model.month;
                            datePicker.pickedDay = parent.model.day;
                        }
                    }
                }
            }
        }
    }

    Component.onCompleted: pageState.open()
}
