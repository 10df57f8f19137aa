import { describeEveryPage } from './screenChecks';

describeEveryPage('dark', 'larger');
