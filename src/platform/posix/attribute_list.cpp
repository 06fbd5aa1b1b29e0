// The attribute list of an extended start-up record. Of Windows' attributes
// only the handle list means something on POSIX: a child keeps the marked
// descriptors the list names besides its standard ones, and no other. The
// list is the layer's small record, written into the caller's memory (which
// need not be aligned for it), and points into the caller's array of
// handles, as Windows' does.

#include "platform/posix/attribute_list.h"

#include "platform/posix/descriptors.h"
#include "platform/posix/errors.h"
#include "platform/posix/handle_values.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>

using namespace layer;

namespace {

void writeList(LPPROC_THREAD_ATTRIBUTE_LIST list, const AttributeRecord& record)
{
    memcpy(list, &record, sizeof(record));
}

// Whether the handle names a descriptor the tool holds. The standard
// descriptors are open from the start; only one the layer knows nothing of
// is asked of the system.
bool isHeld(HANDLE handle)
{
    const int fd = descriptorOf(handle);
    if (fd < 0) {
        return false;
    }
    const DescriptorRecord* record = recordOf(fd);
    if (record != nullptr) {
        return record->toolHolds;
    }
    return fd < 3 || fcntl(fd, F_GETFD) >= 0;
}

} // namespace

namespace layer {

AttributeRecord readList(LPPROC_THREAD_ATTRIBUTE_LIST list)
{
    AttributeRecord record;
    memcpy(&record, list, sizeof(record));
    return record;
}

int checkHandleList(const AttributeRecord& list)
{
    for (SIZE_T k = 0; k < list.handleCount; ++k) {
        if (!isHeld(list.handles[k])) {
            return EBADF;
        }
        for (SIZE_T earlier = 0; earlier < k; ++earlier) {
            if (list.handles[earlier] == list.handles[k]) {
                return EINVAL;
            }
        }
    }
    return 0;
}

bool listed(const AttributeRecord* list, int fd)
{
    for (SIZE_T k = 0; list != nullptr && k < list->handleCount; ++k) {
        if (descriptorOf(list->handles[k]) == fd) {
            return true;
        }
    }
    return list == nullptr;
}

} // namespace layer

BOOL InitializeProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST attributeList,
                                       DWORD attributeCount, DWORD flags, PSIZE_T size)
{
    if (size == nullptr || flags != 0) {
        fail(EINVAL);
        return FALSE;
    }
    const SIZE_T given = *size;
    *size = sizeof(AttributeRecord);
    if (attributeList == nullptr || given < sizeof(AttributeRecord)) {
        fail(static_cast<int>(ERROR_INSUFFICIENT_BUFFER));
        return FALSE;
    }
    writeList(attributeList, AttributeRecord{attributeCount, 0, nullptr, 0});
    return TRUE;
}

// Only the handle list, which is all a POSIX child can be given. The last
// two parameters are reserved.
BOOL UpdateProcThreadAttribute(LPPROC_THREAD_ATTRIBUTE_LIST attributeList, DWORD flags,
                               DWORD_PTR attribute, PVOID value, SIZE_T size, PVOID, PSIZE_T)
{
    if (attributeList == nullptr || flags != 0 || attribute != PROC_THREAD_ATTRIBUTE_HANDLE_LIST ||
        value == nullptr || size == 0 || size % sizeof(HANDLE) != 0) {
        fail(EINVAL);
        return FALSE;
    }
    AttributeRecord list = readList(attributeList);
    if (list.count >= list.capacity || list.handles != nullptr) {
        fail(EINVAL);
        return FALSE;
    }
    list.handles = static_cast<const HANDLE*>(value);
    list.handleCount = size / sizeof(HANDLE);
    ++list.count;
    writeList(attributeList, list);
    return TRUE;
}

void DeleteProcThreadAttributeList(LPPROC_THREAD_ATTRIBUTE_LIST attributeList)
{
    writeList(attributeList, AttributeRecord{0, 0, nullptr, 0});
}
