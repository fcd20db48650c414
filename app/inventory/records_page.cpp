/*
 * Opens the inventory history by its route name through the shared navigator.
 */
#include "records_page.h"

#include "navigator.h"

using namespace Qt::StringLiterals;

void RecordsPageState::openHistory()
{
    Navigator::instance()->pushNamed(u"/irecords"_s);
}
