/* The medians both benchmark drivers report. */

#include <stdlib.h>

static int compareDoubles(const void* left, const void* right)
{
    const double a = *(const double*)left;
    const double b = *(const double*)right;
    return (a > b) - (a < b);
}

/* Sorts the values in place. */
static double median(double* values, int count)
{
    qsort(values, (size_t)count, sizeof(values[0]), compareDoubles);
    return count % 2 == 1 ? values[count / 2] : (values[count / 2 - 1] + values[count / 2]) / 2;
}
