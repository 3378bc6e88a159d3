#pragma once

#include "world/ktConstraint.h"

/// Stands in for the contact class: type id 3 and a row count the test sets.
class TestContact : public ktConstraint
{
public:
    explicit TestContact(int rows)
    {
        SetTypeId(kContact);
        SetMaxRowCount(rows);
    }
    void SetDestructorCallback(ktConstraintDestructorCallback) override {}
    int BuildRows(ktRowDescriptor&) override { return 0; }
    void UpdateRowAccelerations(const ktRowUpdateParams&) override {}
    void UpdateRowAccelerationsSimd(const ktRowUpdateParams&) override {}
    void ReservedHook(void*) override {}
};
