/*
 * The constructor passes the `freed` list straight to the base Transaction's addFreed.
 */
#include "storage/transaction/PageReturnTransaction.h"

PageReturnTransaction::PageReturnTransaction(IJournaledStorage& storage, const FreePageList& freed)
    : Transaction(storage) {
    addFreed(freed);
}
