import QtQuick
import Vellmoor

// Not built yet: the screen's frame, title bar and drawers only.
ContentPage {
    id: page
    objectName: "AddItemPage"
    title: "Add Item"
    hasMemberDrawer: false
    endDrawer: ContentPage.Never
}
