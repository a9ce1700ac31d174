<?php
$metadata['http://idp.example/simplesaml/saml2/idp/metadata.php'] = [
    'SingleSignOnService' => 'http://idp.example/simplesaml/saml2/idp/SSOService.php',
    'SingleLogoutService' => 'http://idp.example/simplesaml/saml2/idp/SingleLogoutService.php',
    'certificate' => 'idp.crt',
];
