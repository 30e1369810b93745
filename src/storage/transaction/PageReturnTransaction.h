#pragma once

#include "storage/transaction/Transaction.h"

// Pages that no track holds and the free list does not name (lost by an earlier repair or
// a damaged chain) go back to the free list. `freed` must fit one journal page.
class PageReturnTransaction : public Transaction {
public:
    PageReturnTransaction(IJournaledStorage& storage, const FreePageList& freed);
};
