<?php
// The service, signed in through the gate in front of it.
$metadata['http://svc.example/simplesaml/module.php/saml/sp/metadata.php/default-sp'] = [
    'AssertionConsumerService' => 'http://svc.example/simplesaml/module.php/saml/sp/saml2-acs.php/default-sp',
    'SingleLogoutService' => 'http://svc.example/simplesaml/module.php/saml/sp/saml2-logout.php/default-sp',
];
