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
                text: "Church Current Funds: " + page.pageState.currentFundsText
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
                    onClicked: datePicker.openAtFirstMonth()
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
                color: Theme.itemsPanel
                border.color: Theme.panelBorder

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
                            // The row is made in this file's context, where `page` is; Qt 6.4's qmllint
                            // looks an id up only inside the delegate's own component.
                            readonly property AllocationItems items: page.pageState.items // qmllint disable unqualified
                            objectName: "itemRow_" + model.itemName
                            width: parent.width
                            height: rowLayout.implicitHeight + 16
                            radius: 10
                            color: model.checked ? Theme.itemChecked : Theme.background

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
                                    onToggled: row.items.setChecked(row.model.itemId, checked)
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
                                        Material.accent: row.model.quantityError.length > 0 ? Theme.error : Theme.seed
                                        onTextEdited: row.items.setQuantityText(row.model.itemId, text)
                                        background: FieldOutline {
                                            implicitHeight: 44
                                            color: Theme.background
                                            focused: quantity.activeFocus
                                            hasError: row.model.quantityError.length > 0
                                        }
                                        leftPadding: 12
                                        rightPadding: 12
                                    }
                                    Label {
                                        objectName: "itemQuantityError"
                                        visible: text.length > 0
                                        text: row.model.quantityError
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

    FlatButton {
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
        radius: 28
        color: enabled ? Theme.accent : Theme.disabledFill
        borderWidth: 1
        borderColor: enabled ? Theme.accentBorder : Theme.disabledBorder
        labelColor: enabled ? Theme.accentText : Theme.disabledText
        onClicked: page.pageState.allocate()
    }

    // The days the state offers: today (picked when it opens) to 1 January five years ahead.
    DatePickerDialog {
        id: datePicker
        objectName: "datePicker"
        title: "Select Event Date"
        firstYear: page.pageState.firstYear
        firstMonth: page.pageState.firstMonth
        firstDay: page.pageState.firstDay
        lastYear: page.pageState.lastYear
        lastMonth: page.pageState.lastMonth
        lastDay: page.pageState.lastDay
        onDatePicked: (year, month, day) => page.pageState.pickDate(year, month, day)
    }

    Component.onCompleted: pageState.open()
}
