// Linked with every object of one floor of core/ and only the floors below it: the link fails
// when the floor needs a symbol of a floor above (cmake/PellwickFloors.cmake).
int main()
{
    return 0;
}
