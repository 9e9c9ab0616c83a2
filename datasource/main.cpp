// The data source service Fennick.
#include "datasource/DataSourceService.h"

int main(int argc, char** argv)
{
    return FennickMain(argc, argv);
}
